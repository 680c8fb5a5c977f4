#pragma once

#include "ClientConnection.h"
#include "ConnectionPool.h"
#include "Reception.h"
#include "ServerLimits.h"

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The HTTP library's server with the service's bounds on every connection: request heads are
// gathered and checked on one thread, a worker answers a request only once its head is whole
// (one more than the workers is refused at once), a share of the workers is kept for signed-in
// operators, a deadline for each whole request and answer, caps on request heads and bodies,
// no multi-part ranges, TCP_NODELAY, and a stop that closes every open connection at once
// instead of waiting for slow clients.
class GuardedServer final : public httplib::Server
{
public:
    // Whether the Cookie header values of a request head carry a valid operator session.
    using SessionCheck = std::function<bool(const std::vector<std::string> &cookieHeaders)>;

    explicit GuardedServer(const ServerLimits &limits = ServerLimits());
    ~GuardedServer() override;
    GuardedServer(const GuardedServer &) = delete;
    GuardedServer &operator=(const GuardedServer &) = delete;

    const ServerLimits &limits() const { return m_limits; }
    // Headers for every answer, the server's own refusals included. Before listening.
    void setStandardHeaders(const httplib::Headers &headers);
    // Decides which requests may use the reserved workers. Before listening.
    void setSessionCheck(SessionCheck check) { m_sessionCheck = std::move(check); }
    // Ends the accept loop and every connection; callable from any thread, more than once.
    void shutdown();
    bool isStopping() const { return m_stopping; }

    // For handlers: has the connection of the request being answered on this thread closed
    // after the answer.
    static void closeAfterAnswer();

    // The values of one header in a raw request head, in order.
    static std::vector<std::string> headerValues(const std::string &head, const std::string &name);

private:
    class Admission;

    bool process_and_close_socket(socket_t sock) override;
    void startWorkers();
    void stopWorkers();
    void dispatch(std::unique_ptr<ClientConnection> connection);
    void serve(std::unique_ptr<ClientConnection> connection);
    void refuse(int sock) const;
    std::string cannedAnswer(int status) const;
    HandlerResponse checkFraming(const httplib::Request &req, httplib::Response &res) const;

    const ServerLimits m_limits;
    int m_stopFd = -1;
    std::atomic<bool> m_stopping{false};
    std::string m_standardHeaders;
    SessionCheck m_sessionCheck;
    std::unique_ptr<ConnectionPool> m_pool;
    std::unique_ptr<Reception> m_reception;
};
