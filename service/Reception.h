#pragma once

#include "ClientConnection.h"
#include "ServerLimits.h"

#include <QtGlobal>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Waits, on one thread, for the request heads of every connection: new ones, and kept-alive
// ones between requests, and then for the body of a request that has one the service would
// take. A connection is handed on only once its head and body are here, or its head is
// refused, so a client that sends a byte a second holds no worker however many such clients
// there are. A head still incomplete at the exchange deadline, a body that has not come at the
// pace the limits ask, or a connection idle for the keep-alive time, is closed here.
class Reception final
{
public:
    // Takes a connection whose scanner has a verdict; runs on the reception's thread and must
    // not block.
    using Dispatch = std::function<void(std::unique_ptr<ClientConnection>)>;

    // stopFd: an event that, once readable, ends the reception and closes what it holds.
    Reception(const ServerLimits &limits, int stopFd, Dispatch dispatch);
    ~Reception();
    Q_DISABLE_COPY_MOVE(Reception)

    // Both callable from any thread: a new connection, and one that may carry another request
    // (bytes already received after the last request stay in its buffer).
    void admit(int sock);
    void takeBack(std::unique_ptr<ClientConnection> connection);
    // Waits for the thread to end after the stop event.
    void join();

private:
    using Waiting = std::list<std::unique_ptr<ClientConnection>>;

    void run();
    void enter(std::unique_ptr<ClientConnection> connection);
    // Scans what the buffer holds; true when the head has a verdict.
    bool scan(ClientConnection &connection);
    // True when a worker may take the connection: its head refused, or head and body here.
    bool ready(ClientConnection &connection);
    // Sets the body to wait for, if any, and its deadline.
    void awaitBody(ClientConnection &connection);
    // Reads what the socket has; false when the client closed or the connection failed.
    bool receive(ClientConnection &connection);
    static void close(ClientConnection &connection);

    const ServerLimits &m_limits;
    const int m_stopFd;
    const Dispatch m_dispatch;
    int m_wakeFd = -1;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<ClientConnection>> m_inbox;
    bool m_stopped = false;
    // Only the reception's thread touches these. Longest waiting first.
    Waiting m_waiting;
    std::vector<char> m_scratch;
    std::thread m_thread;
};
