/*
 * Serves one received request to the HTTP library out of the connection's buffer and writes the
 * answer straight to the non-blocking socket. The constructor fixes where the request ends: the
 * head plus the announced body, capped by what is buffered. read moves the connection's begin
 * towards that end. write and is_writable wait with poll against the exchange's deadline and the
 * stop descriptor. The first failure is kept in m_failure, and from then on every read and write
 * returns -1.
 */
#include "ConnectionStream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// After a refusal: how long, and how much, to read on before closing.
constexpr std::chrono::milliseconds lingerTime(500);
constexpr size_t lingerBytes = 256 * 1024;

// For families other than IPv4 and IPv6, ip is left empty and port keeps its value.
void addressOf(const sockaddr_storage &address, std::string &ip, int &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

} // namespace

// Example: begin 100, head 200, body 50 and 400 bytes buffered give an end of 350; with only 300
// bytes buffered the end is 300.
ConnectionStream::ConnectionStream(ClientConnection &connection, int stopFd)
    : m_connection(connection), m_stopFd(stopFd), m_headSize(connection.scanner.size()),
      m_end(std::min(connection.buffer.size(),
                     connection.begin + connection.scanner.size() + connection.bodyBytes))
{}

ConnectionStream::Ready ConnectionStream::waitFor(short events, Clock::time_point until) const
{
    for (;;) {
        // The remaining time is rounded up, so a wait of less than one millisecond still polls
        // once instead of timing out early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return Ready::TimedOut;
        pollfd fds[2] = {{m_connection.sock, events, 0}, {m_stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Ready::Failed;
        }
        // The stop descriptor is checked first, so a shutdown wins even when the socket is also
        // ready.
        if (fds[1].revents != 0)
            return Ready::Stopped;
        // Hang-ups and errors are left to recv and send to report.
        if (fds[0].revents != 0)
            return Ready::Yes;
    }
}

ssize_t ConnectionStream::fail(Failure failure)
{
    m_failure = failure;
    return -1;
}

ssize_t ConnectionStream::failFor(Ready ready)
{
    switch (ready) {
    case Ready::TimedOut:
        return fail(Failure::Deadline);
    case Ready::Stopped:
        return fail(Failure::Stopped);
    default:
        return fail(Failure::Error);
    }
}

ssize_t ConnectionStream::read(char *ptr, size_t size)
{
    if (m_failure != Failure::None)
        return -1;
    // The reception has waited for the whole request; what follows it in the buffer is the
    // next one's, and the end of this one is the end of the stream for the library.
    const size_t count = std::min(size, m_end - m_connection.begin);
    std::memcpy(ptr, m_connection.buffer.data() + m_connection.begin, count);
    m_connection.begin += count;
    m_taken += count;
    return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char *ptr, size_t size)
{
    // A stopped or timed-out exchange gets no more.
    if (m_failure != Failure::None)
        return -1;
    if (size == 0)
        return 0;
    // The reception has already asked for the body the library now asks for again.
    static const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
    // The interim answer is swallowed only once, and only when the library writes it in a single
    // call of exactly that text.
    if (m_connection.continued && size == goOn.size() && goOn.compare(0, size, ptr, size) == 0) {
        m_connection.continued = false;
        return static_cast<ssize_t>(size);
    }
    for (;;) {
        const Ready ready = waitFor(POLLOUT, m_connection.deadline);
        if (ready != Ready::Yes)
            return failFor(ready);
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a send that would block or was
        // interrupted loops back to wait again.
        const ssize_t sent = ::send(m_connection.sock, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
            return sent;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return fail(Failure::Error);
    }
}

bool ConnectionStream::is_readable() const
{
    return m_failure == Failure::None && m_connection.begin < m_end;
}

bool ConnectionStream::is_writable() const
{
    return m_failure == Failure::None && waitFor(POLLOUT, m_connection.deadline) == Ready::Yes;
}

void ConnectionStream::get_remote_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(m_connection.sock, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(m_connection.sock, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void ConnectionStream::closeGracefully()
{
    ::shutdown(m_connection.sock, SHUT_WR);
    // After a stop there is no lingering, so a shutdown is not held up by half a second for each
    // connection.
    if (m_failure == Failure::Stopped)
        return;
    const Clock::time_point until = Clock::now() + lingerTime;
    size_t drained = 0;
    char scratch[4096];
    // Reading ends at 256 KiB, after half a second, at end of stream or on a receive error,
    // whichever comes first.
    while (drained < lingerBytes && waitFor(POLLIN, until) == Ready::Yes) {
        const ssize_t got = ::recv(m_connection.sock, scratch, sizeof(scratch), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        if (got > 0)
            drained += static_cast<size_t>(got);
    }
}
