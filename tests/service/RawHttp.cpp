/*
 * Speaks HTTP over one raw TCP socket to a loopback port, optionally bound to a given loopback
 * source. request builds the text, reconnects when the socket is closed or the last answer asked
 * to close, writes every byte and reads one answer back. Bytes past an answer stay in m_pending
 * for the next read. m_closing carries a server's Connection: close into the next request. Each
 * wait is bounded by poll or a send timeout.
 */
#include "RawHttp.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

QByteArray RawHttp::Answer::header(const QByteArray &name) const
{
    // The head's lines end in \r\n; splitting on \n and trimming drops the \r. The status line has
    // no colon and never matches.
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

RawHttp::~RawHttp()
{
    close();
}

bool RawHttp::connect(bool narrow)
{
    close();
    // Non-blocking while connecting: a server that no longer accepts must not hang a test.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return false;
    if (narrow) {
        // Set before connect so the small segment size and receive window take effect during the
        // handshake.
        const int segment = 536;
        const int window = 4096;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof(segment));
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    }
    if (m_source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, m_source, &from.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&from), sizeof(from)) != 0) {
            close();
            return false;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        // A non-blocking connect normally fails with EINPROGRESS. Writability within 5 s, then
        // SO_ERROR, tells success from refusal.
        pollfd fd{m_fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof(error);
        if (errno != EINPROGRESS || ::poll(&fd, 1, 5000) != 1 ||
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close();
            return false;
        }
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // Nor a server that stops reading.
    timeval limit{10, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    return true;
}

void RawHttp::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // Unread bytes belong to the old connection and must not be taken for the next one's answer.
    m_pending.clear();
    m_closing = false;
}

bool RawHttp::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        const ssize_t sent =
            ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += sent;
    }
    return m_fd >= 0;
}

bool RawHttp::waitReadable(int timeoutMs)
{
    pollfd fd{m_fd, POLLIN, 0};
    int ready = 0;
    do {
        // An interrupted poll restarts with the full timeout.
        ready = ::poll(&fd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

std::optional<RawHttp::Answer> RawHttp::read(int timeoutMs)
{
    // One deadline for the whole answer, shared by every wait for head and body.
    const QDeadlineTimer deadline(timeoutMs);
    const auto more = [&] {
        // An expired deadline gives a remaining time of 0, so poll returns at once and the read
        // fails.
        if (m_fd < 0 || !waitReadable(int(deadline.remainingTime())))
            return false;
        char buffer[65536];
        const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return false;
        m_pending.append(buffer, got);
        return true;
    };
    qsizetype end = -1;
    while ((end = m_pending.indexOf("\r\n\r\n")) < 0) {
        if (!more())
            return std::nullopt;
    }
    Answer answer;
    answer.head = m_pending.left(end);
    // The second space-separated word of the status line, e.g. 200 in "HTTP/1.1 200 OK".
    answer.status = answer.head.split(' ').value(1).toInt();
    // Without Content-Length the length is 0 and the body empty; chunked bodies are not read.
    const qsizetype length = answer.header("Content-Length").toLongLong();
    m_pending.remove(0, end + 4);
    while (m_pending.size() < length) {
        if (!more())
            return std::nullopt;
    }
    answer.body = m_pending.left(length);
    m_pending.remove(0, length);
    // Makes the next request open a new connection instead of writing to one the server is
    // closing.
    m_closing = answer.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
    return answer;
}

QByteArray RawHttp::requestText(const QByteArray &method, const QByteArray &path,
                                const Headers &headers, const QByteArray &body)
{
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto &[name, value] : headers) {
        host = host || name.compare("Host", Qt::CaseInsensitive) == 0;
        text += name + ": " + value + "\r\n";
    }
    if (!host)
        text += "Host: 127.0.0.1\r\n";
    // POST always carries a length, "Content-Length: 0" when the body is empty.
    if (method == "POST" || !body.isEmpty())
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

std::optional<RawHttp::Answer> RawHttp::request(const QByteArray &method, const QByteArray &path,
                                                const Headers &headers, const QByteArray &body,
                                                int timeoutMs)
{
    if ((m_fd < 0 || m_closing) && !connect())
        return std::nullopt;
    if (!send(requestText(method, path, headers, body)))
        return std::nullopt;
    return read(timeoutMs);
}

bool RawHttp::waitForClose(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_fd >= 0 && !deadline.hasExpired()) {
        if (!waitReadable(int(deadline.remainingTime())))
            return false;
        char buffer[4096];
        const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
        // End of stream or an error counts as closed. Data that still arrives is discarded while
        // waiting.
        if (got <= 0)
            return true;
    }
    // Reached on timeout, or at once when no socket was open.
    return false;
}
