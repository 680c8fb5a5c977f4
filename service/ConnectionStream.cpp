#include "ConnectionStream.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr size_t bufferSize = 16 * 1024;
// After a refusal: how long, and how much, to read on before closing.
constexpr std::chrono::milliseconds lingerTime(500);
constexpr size_t lingerBytes = 256 * 1024;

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

ConnectionStream::ConnectionStream(int sock, int stopFd, const ServerLimits &limits)
    : m_sock(sock), m_stopFd(stopFd), m_limits(limits), m_buffer(bufferSize)
{}

ConnectionStream::Ready ConnectionStream::waitFor(short events, Clock::time_point until) const
{
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return Ready::TimedOut;
        pollfd fds[2] = {{m_sock, events, 0}, {m_stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Ready::Failed;
        }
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

bool ConnectionStream::waitForRequest(std::chrono::milliseconds idle)
{
    if (m_failure != Failure::None)
        return false;
    if (m_begin < m_end)
        return true;
    const Ready ready = waitFor(POLLIN, Clock::now() + idle);
    if (ready == Ready::Stopped)
        m_failure = Failure::Stopped;
    return ready == Ready::Yes;
}

void ConnectionStream::beginExchange()
{
    m_deadline = Clock::now() + m_limits.exchangeDeadline;
    m_inHead = true;
    m_headBytes = 0;
    m_headLines = 0;
    m_lineLength = 0;
    m_rangeLine = false;
    m_previous = 0;
    m_bodyBytes = 0;
}

bool ConnectionStream::countHeadByte(char byte)
{
    if (++m_headBytes > m_limits.maxHeadBytes)
        return false;
    ++m_lineLength;
    if (m_lineLength <= sizeof(m_lineStart)) {
        m_lineStart[m_lineLength - 1] =
            static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
        if (m_lineLength == sizeof(m_lineStart))
            m_rangeLine = std::memcmp(m_lineStart, "range:", sizeof(m_lineStart)) == 0;
    }
    if (m_rangeLine && m_lineLength > m_limits.maxRangeLineBytes)
        return false;
    if (byte == '\n') {
        // The library ends the head at the first line that is exactly CR LF after the
        // request line; lines ending in a bare LF it skips, and so they count as lines here.
        const bool blank = m_lineLength == 2 && m_previous == '\r';
        if (blank && m_headLines > 0)
            m_inHead = false;
        else if (++m_headLines > m_limits.maxHeaderLines + 1)
            return false;
        m_lineLength = 0;
        m_rangeLine = false;
    }
    m_previous = byte;
    return true;
}

ssize_t ConnectionStream::read(char *ptr, size_t size)
{
    if (m_failure != Failure::None)
        return -1;
    if (size == 0)
        return 0;
    while (m_begin == m_end) {
        const Ready ready = waitFor(POLLIN, m_deadline);
        if (ready != Ready::Yes)
            return failFor(ready);
        const ssize_t got = ::recv(m_sock, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            m_begin = 0;
            m_end = static_cast<size_t>(got);
        } else if (got == 0) {
            m_failure = Failure::PeerClosed;
            return 0;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return fail(Failure::Error);
        }
    }

    size_t count = std::min(size, m_end - m_begin);
    if (m_inHead) {
        // The library takes the head a byte at a time; every byte it takes is counted, and
        // nothing past the blank line is handed out as head.
        size_t taken = 0;
        while (taken < count && m_inHead) {
            if (!countHeadByte(m_buffer[m_begin + taken]))
                return taken > 0 ? static_cast<ssize_t>(taken) : fail(Failure::HeadTooLarge);
            ++taken;
        }
        count = taken;
    } else {
        m_bodyBytes += count;
        if (m_bodyBytes > m_limits.maxSkippedBodyBytes)
            return fail(Failure::BodyTooLarge);
    }
    std::memcpy(ptr, m_buffer.data() + m_begin, count);
    m_begin += count;
    return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char *ptr, size_t size)
{
    // A request refused for its size still gets its answer; a stopped or timed-out one not.
    if (m_failure == Failure::Stopped || m_failure == Failure::Deadline ||
        m_failure == Failure::Error)
        return -1;
    if (size == 0)
        return 0;
    for (;;) {
        const Ready ready = waitFor(POLLOUT, m_deadline);
        if (ready != Ready::Yes)
            return failFor(ready);
        const ssize_t sent = ::send(m_sock, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
            return sent;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return fail(Failure::Error);
    }
}

bool ConnectionStream::is_readable() const
{
    return m_failure == Failure::None &&
           (m_begin < m_end || waitFor(POLLIN, m_deadline) == Ready::Yes);
}

bool ConnectionStream::is_writable() const
{
    return m_failure != Failure::Stopped && m_failure != Failure::Deadline &&
           m_failure != Failure::Error && waitFor(POLLOUT, m_deadline) == Ready::Yes;
}

void ConnectionStream::get_remote_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(m_sock, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(m_sock, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void ConnectionStream::closeGracefully()
{
    ::shutdown(m_sock, SHUT_WR);
    if (m_failure == Failure::Stopped || m_failure == Failure::PeerClosed)
        return;
    const Clock::time_point until = Clock::now() + lingerTime;
    size_t drained = 0;
    while (drained < lingerBytes && waitFor(POLLIN, until) == Ready::Yes) {
        const ssize_t got = ::recv(m_sock, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        if (got > 0)
            drained += static_cast<size_t>(got);
    }
}
