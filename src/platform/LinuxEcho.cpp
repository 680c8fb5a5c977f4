#include "platform/LinuxEcho.h"

#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char echoRequestType = 8;
constexpr unsigned char echoReplyType = 0;
constexpr int icmpHeaderSize = 8;

class Socket
{
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

qint32 statusFromError(int error)
{
    switch (error) {
    case ENETUNREACH:
        return EchoStatus::DestinationNetUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return EchoStatus::DestinationHostUnreachable;
    case ETIMEDOUT:
        return EchoStatus::TimedOut;
    default:
        return EchoStatus::GeneralFailure;
    }
}

// Over a whole message, checksum field included, this is 0 exactly when the field is right.
quint16 internetChecksum(const unsigned char *bytes, size_t size)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += quint32(bytes[i]) << 8 | bytes[i + 1];
    if (size % 2)
        sum += quint32(bytes[size - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

quint16 randomNumber()
{
    return quint16(QRandomGenerator::system()->generate());
}

// A datagram echo socket's port is the identifier of its echoes. Left to the kernel it counts
// up from one socket to the next, so it is drawn at random here; should every draw be taken,
// the kernel's choice still works.
void bindRandomIdentifier(const Socket &socket)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(randomNumber());
        if (local.sin_port != 0 &&
            ::bind(socket.fd(), reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0)
            return;
    }
}

// Waits until fd is ready for events or the deadline passes; false on time-out.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

qint32 icmpEcho(const Socket &socket, bool raw, const EchoRequest &request,
                Clock::time_point deadline)
{
    // The kernel puts the socket's port into echoes of datagram sockets as their identifier
    // and hands them only the replies that carry it; a raw socket sees every ICMP packet and
    // must check. Neither number follows from the last probe's, so a reply cannot be forged
    // ahead of the request.
    if (!raw)
        bindRandomIdentifier(socket);
    const quint16 identifier = randomNumber();
    const quint16 sequence = randomNumber();

    QByteArray packet(icmpHeaderSize, '\0');
    packet[0] = char(echoRequestType);
    packet[4] = char(identifier >> 8);
    packet[5] = char(identifier & 0xff);
    packet[6] = char(sequence >> 8);
    packet[7] = char(sequence & 0xff);
    packet.append(request.payload);
    const quint16 checksum = internetChecksum(
        reinterpret_cast<const unsigned char *>(packet.constData()), size_t(packet.size()));
    packet[2] = char(checksum >> 8);
    packet[3] = char(checksum & 0xff);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = request.address;
    if (::sendto(socket.fd(), packet.constData(), size_t(packet.size()), 0,
                 reinterpret_cast<const sockaddr *>(&target), sizeof target) < 0)
        return statusFromError(errno);

    unsigned char buffer[2048];
    while (waitFor(socket.fd(), POLLIN, deadline)) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t received = ::recvfrom(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (received < 0)
            continue;
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != request.address)
            continue;
        const unsigned char *icmp = buffer;
        ssize_t icmpSize = received;
        if (raw) {
            const int headerSize = (buffer[0] & 0x0f) * 4;
            if (received < headerSize)
                continue;
            icmp += headerSize;
            icmpSize -= headerSize;
        }
        if (icmpSize < icmpHeaderSize || icmp[0] != echoReplyType || icmp[1] != 0)
            continue;
        const quint16 replyIdentifier = quint16(icmp[4] << 8 | icmp[5]);
        const quint16 replySequence = quint16(icmp[6] << 8 | icmp[7]);
        if (replySequence != sequence || (raw && replyIdentifier != identifier))
            continue;
        // A raw socket gets packets before the kernel checks them.
        if (internetChecksum(icmp, size_t(icmpSize)) != 0)
            continue;
        return EchoStatus::Success;
    }
    return EchoStatus::TimedOut;
}

qint32 connectionAttempt(const EchoRequest &request, Clock::time_point deadline)
{
    const Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.isOpen())
        return EchoStatus::GeneralFailure;

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = request.address;
    target.sin_port = htons(request.servicePort);
    int error = 0;
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            if (!waitFor(socket.fd(), POLLOUT, deadline))
                return EchoStatus::TimedOut;
            socklen_t size = sizeof error;
            if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
    }
    // A refusal comes from the host itself, so the host was reached.
    if (error == 0 || error == ECONNREFUSED)
        return EchoStatus::Success;
    return statusFromError(error);
}

} // namespace

qint32 LinuxEcho::send(const EchoRequest &request)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(qMax(0, request.timeoutMs));
    if (m_method == Method::IcmpOrTcp) {
        const Socket datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
        if (datagram.isOpen()) {
            m_lastRoute = Route::IcmpDatagram;
            return icmpEcho(datagram, false, request, deadline);
        }
        const Socket raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
        if (raw.isOpen()) {
            m_lastRoute = Route::IcmpRaw;
            return icmpEcho(raw, true, request, deadline);
        }
    }
    m_lastRoute = Route::Tcp;
    return connectionAttempt(request, deadline);
}
