/*
 * Keeps client connections on one thread between requests, reading until a request head and any
 * body it will take are in the buffer, then passes the connection on through the dispatch
 * callback. Other threads hand in new or finished connections through admit and takeBack, which
 * queue them under the mutex and wake the poll loop through the eventfd. Each pass drains that
 * inbox, closes connections past their deadline and polls the rest. The stop descriptor ends the
 * loop; every queued or waiting connection is then closed, and later hand-backs are closed at
 * once.
 */
#include "Reception.h"

#include "GuardedServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// The size of each recv, and the spare room reserved beyond an awaited body.
constexpr size_t chunkSize = 16 * 1024;

} // namespace

Reception::Reception(const ServerLimits &limits, int stopFd, Dispatch dispatch)
    : m_limits(limits), m_stopFd(stopFd), m_dispatch(std::move(dispatch)),
      m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_scratch(chunkSize)
{
    // Started last, once every member the thread reads has been set.
    m_thread = std::thread([this] { run(); });
}

Reception::~Reception()
{
    // Waits for the loop to end before closing the eventfd it polls. The loop ends only when the
    // stop descriptor is readable or poll fails.
    join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void Reception::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void Reception::close(ClientConnection &connection)
{
    ::shutdown(connection.sock, SHUT_RDWR);
    ::close(connection.sock);
}

void Reception::admit(int sock)
{
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    takeBack(std::make_unique<ClientConnection>(sock, m_limits));
}

void Reception::takeBack(std::unique_ptr<ClientConnection> connection)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopped) {
            m_inbox.push_back(std::move(connection));
            const uint64_t one = 1;
            // Adds to the eventfd counter so that the poll in run returns. The result is not used,
            // since the counter only has to be non-zero.
            [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
            return;
        }
    }
    // After run has stopped, nothing reads the inbox any more, so the connection is closed here.
    close(*connection);
}

void Reception::enter(std::unique_ptr<ClientConnection> connection)
{
    ClientConnection &c = *connection;
    // What the last request left behind belongs to the next one.
    c.buffer.erase(0, c.begin);
    // Bytes past begin are a pipelined next request and are kept. Only consumed bytes go, and the
    // spare capacity reserved for a body is given back.
    c.buffer.shrink_to_fit();
    c.begin = 0;
    c.scanned = 0;
    c.scanner.reset();
    c.bodyBytes = 0;
    c.continued = false;
    const auto now = ClientConnection::Clock::now();
    c.idleUntil = now + std::chrono::seconds(m_limits.keepAliveSeconds);
    // Part of the next request is already here, so its exchange deadline starts now rather than on
    // the next read.
    if (!c.buffer.empty())
        c.deadline = now + m_limits.exchangeDeadline;
    // A pipelined request that is already whole goes on without waiting for a poll.
    if (ready(c)) {
        m_dispatch(std::move(connection));
        return;
    }
    m_waiting.push_back(std::move(connection));
    // Over the limit, the connections that have waited longest are closed first.
    while (m_waiting.size() > static_cast<size_t>(m_limits.maxWaitingConnections)) {
        close(*m_waiting.front());
        m_waiting.pop_front();
    }
}

bool Reception::scan(ClientConnection &connection)
{
    // Feeds the scanner from where it last stopped and halts at the first final verdict, leaving
    // any bytes after the head unscanned.
    while (connection.scanned < connection.buffer.size()) {
        if (connection.scanner.take(connection.buffer[connection.scanned++]) !=
            HeadScanner::Verdict::Incomplete)
            return true;
    }
    return false;
}

bool Reception::ready(ClientConnection &connection)
{
    if (connection.scanner.verdict() == HeadScanner::Verdict::Incomplete) {
        if (!scan(connection))
            return false;
        // A refused head goes on at once so that it can be answered.
        if (connection.scanner.verdict() != HeadScanner::Verdict::Complete)
            return true;
        awaitBody(connection);
    }
    // Ready when the head plus the expected body lie past begin: a 200-byte head with a 50-byte
    // body needs 250 bytes. bodyBytes stays 0 when no body is awaited.
    return connection.buffer.size() - connection.begin >=
           connection.scanner.size() + connection.bodyBytes;
}

void Reception::awaitBody(ClientConnection &connection)
{
    // Only a body the service will take; any other request goes on at once to be answered
    // (a body too large, a length that is none, chunks: all refused without reading on).
    const std::string head = connection.buffer.substr(connection.begin, connection.scanner.size());
    const std::vector<std::string> lengths = GuardedServer::headerValues(head, "Content-Length");
    if (lengths.size() != 1 || !GuardedServer::headerValues(head, "Transfer-Encoding").empty())
        return;
    const std::string &length = lengths.front();
    // At most 19 digits always fits in unsigned long long, so stoull cannot overflow. Anything
    // else returns with bodyBytes still 0.
    if (length.empty() || length.size() > 19 ||
        length.find_first_not_of("0123456789") != std::string::npos)
        return;
    const unsigned long long bytes = std::stoull(length);
    if (bytes == 0 || bytes > m_limits.maxBodyBytes)
        return;
    connection.bodyBytes = static_cast<size_t>(bytes);
    // Room for all of it and one more read, so that waiting bodies cost what they are.
    connection.buffer.reserve(connection.begin + connection.scanner.size() + connection.bodyBytes +
                              chunkSize);
    // The time allowed grows with the length: 1,000,000 bytes at 100,000 bytes a second gives
    // 10,000 ms on top of the grace, never past the exchange deadline.
    const auto pace = std::chrono::milliseconds(bytes * 1000 / m_limits.bodyBytesPerSecond);
    connection.bodyDeadline =
        std::min(connection.deadline, ClientConnection::Clock::now() + m_limits.bodyGrace + pace);
    // A client that waits to be asked for its body is asked here, as the library would.
    const std::vector<std::string> expect = GuardedServer::headerValues(head, "Expect");
    if (expect.size() == 1 && expect.front() == "100-continue" &&
        connection.buffer.size() - connection.begin < connection.scanner.size() + bytes) {
        static const char goOn[] = "HTTP/1.1 100 Continue\r\n\r\n";
        connection.continued =
            ::send(connection.sock, goOn, sizeof(goOn) - 1, MSG_NOSIGNAL | MSG_DONTWAIT) ==
            static_cast<ssize_t>(sizeof(goOn) - 1);
    }
}

bool Reception::receive(ClientConnection &connection)
{
    const ssize_t got = ::recv(connection.sock, m_scratch.data(), m_scratch.size(), MSG_DONTWAIT);
    // A read of zero means the peer has closed.
    if (got == 0)
        return false;
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // The exchange deadline starts with the first bytes of a new request.
    if (!connection.scanner.started() && connection.buffer.empty())
        connection.deadline = ClientConnection::Clock::now() + m_limits.exchangeDeadline;
    connection.buffer.append(m_scratch.data(), static_cast<size_t>(got));
    return true;
}

void Reception::run()
{
    std::vector<pollfd> fds;
    std::vector<Waiting::iterator> polled;
    for (;;) {
        std::vector<std::unique_ptr<ClientConnection>> arrived;
        {
            std::lock_guard lock(m_mutex);
            arrived.swap(m_inbox);
        }
        for (auto &connection : arrived)
            enter(std::move(connection));

        const auto now = ClientConnection::Clock::now();
        auto next = ClientConnection::Clock::time_point::max();
        // Slots 0 and 1 are the stop and wake descriptors, so fds[k + 2] belongs to polled[k].
        fds.assign({{m_stopFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}});
        polled.clear();
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            ClientConnection &c = **it;
            // A connection awaiting a body is timed by its body deadline, one whose head has
            // started by the exchange deadline, and an idle one by the keep-alive limit.
            const auto until = c.bodyBytes > 0       ? c.bodyDeadline
                               : c.scanner.started() ? c.deadline
                                                     : c.idleUntil;
            if (until <= now) {
                close(c);
                it = m_waiting.erase(it);
                continue;
            }
            next = std::min(next, until);
            fds.push_back({c.sock, POLLIN, 0});
            polled.push_back(it++);
        }
        int timeout = -1;
        if (next != ClientConnection::Clock::time_point::max()) {
            // Rounded up so that poll does not return just short of the nearest deadline and loop
            // without closing it. Clamped to int, and -1 (no timeout) when nothing waits.
            timeout = static_cast<int>(std::min<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), INT_MAX));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        // Any event on the stop descriptor ends the loop.
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents != 0) {
            uint64_t count = 0;
            // Reading resets the eventfd counter so that the next poll blocks again.
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof(count));
        }
        for (size_t k = 0; k < polled.size(); ++k) {
            if (fds[k + 2].revents == 0)
                continue;
            const Waiting::iterator it = polled[k];
            // A closed or failed connection is dropped. One whose head and body are complete, or
            // whose head was refused, leaves for dispatch.
            if (!receive(**it)) {
                close(**it);
                m_waiting.erase(it);
            } else if (ready(**it)) {
                std::unique_ptr<ClientConnection> ready = std::move(*it);
                m_waiting.erase(it);
                m_dispatch(std::move(ready));
            }
        }
    }

    std::vector<std::unique_ptr<ClientConnection>> left;
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so a takeBack racing with shutdown either lands in left here or
        // closes its connection itself.
        m_stopped = true;
        left.swap(m_inbox);
    }
    for (auto &connection : left)
        close(*connection);
    for (auto &connection : m_waiting)
        close(*connection);
    m_waiting.clear();
}
