#pragma once

#include "ClientConnection.h"

#include <httplib.h>

#include <chrono>

// The request of one client connection as the HTTP library reads it and writes its answer,
// once the reception has its whole head and body: the library reads exactly those bytes and
// nothing of the next request behind them, the answer has the deadline of the whole exchange
// instead of one per write (a client reading a byte every two seconds never hits a per-write
// timeout), and a wake-up as soon as the service stops.
class ConnectionStream final : public httplib::Stream
{
public:
    enum class Failure { None, Deadline, Stopped, Error };

    ConnectionStream(ClientConnection &connection, int stopFd);

    // The library has taken the whole head (it stops early on some refusals).
    bool headComplete() const { return m_taken >= m_headSize; }
    Failure failure() const { return m_failure; }
    // Leaves the connection at the next request: what the library left unread of this one's
    // body (that of a GET) is no request of its own.
    void skipToNext() { m_connection.begin = m_end; }
    // Half-closes, then reads what the client still sends for a moment, so that a client whose
    // request was refused half-way reads the refusal instead of a reset connection.
    void closeGracefully();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return m_connection.sock; }

private:
    enum class Ready { Yes, TimedOut, Stopped, Failed };
    using Clock = ClientConnection::Clock;

    Ready waitFor(short events, Clock::time_point until) const;
    ssize_t fail(Failure failure);
    ssize_t failFor(Ready ready);

    ClientConnection &m_connection;
    const int m_stopFd;
    const size_t m_headSize;
    // Where this request ends in the connection's buffer.
    const size_t m_end;
    size_t m_taken = 0;
    Failure m_failure = Failure::None;
};
