#pragma once

#include "ConnectionStream.h"
#include "ServerLimits.h"

#include <httplib.h>

#include <atomic>

// The HTTP library's server with the service's bounds on every connection: a worker for each
// connection up to a fixed number (one more is refused at once), a deadline for each whole
// request and answer, caps on request heads and bodies, no multi-part ranges, TCP_NODELAY, and
// a stop that closes every open connection at once instead of waiting for slow clients.
class GuardedServer final : public httplib::Server
{
public:
    explicit GuardedServer(const ServerLimits &limits = ServerLimits());
    ~GuardedServer() override;
    GuardedServer(const GuardedServer &) = delete;
    GuardedServer &operator=(const GuardedServer &) = delete;

    const ServerLimits &limits() const { return m_limits; }
    // Ends the accept loop and every connection; callable from any thread, more than once.
    void shutdown();
    bool isStopping() const { return m_stopping; }

    // For handlers: what went wrong reading the request being answered on this thread, and a
    // way to have its connection closed after the answer.
    static ConnectionStream::Failure currentFailure();
    static void closeAfterAnswer();

protected:
    bool process_and_close_socket(socket_t sock) override;

private:
    void refuse(socket_t sock);
    HandlerResponse checkFraming(const httplib::Request &req, httplib::Response &res) const;

    const ServerLimits m_limits;
    int m_stopFd = -1;
    std::atomic<bool> m_stopping{false};
};
