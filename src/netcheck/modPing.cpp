/*
 * Builds and sends one echo request to the service host. The address text goes through inet_addr,
 * and the port comes from the host setting. openSockets and closeSockets start and stop the socket
 * library around the send. sendEcho returns -1 without sending when the text does not parse.
 */
#include "netcheck/modPing.h"

#include "netcheck/modGetHostByName.h"
#include "platform/Echo.h"
#include "platform/MessageBoxes.h"
#include "platform/SocketLibrary.h"

#include "settings/GbkCodec.h"

#include <arpa/inet.h>

namespace modPing {

namespace {

constexpr quint16 defaultServicePort = 80;

} // namespace

quint32 inetAddr(const QString &text)
{
    // The text is encoded with the GBK codec before inet_addr reads it as bytes.
    return quint32(::inet_addr(GbkCodec::encode(text).constData()));
}

quint16 servicePort(const QString &host)
{
    const QString name = modGetHostByName::hostName(host);
    // Equal sizes mean hostName kept the whole text, so there was no numeric port part.
    if (name.size() == host.size())
        return defaultServicePort;
    bool ok = false;
    // "localhost:17480" gives 17480; "host:0" and "host:70000" fail the range check, and "host:"
    // fails toUInt, so all three give 80.
    const uint port = host.mid(name.size() + 1).toUInt(&ok);
    return ok && port >= 1 && port <= 0xffff ? quint16(port) : defaultServicePort;
}

bool openSockets(ISocketLibrary &sockets)
{
    return sockets.startup() == 0;
}

void closeSockets(ISocketLibrary &sockets, IMessageBoxes &boxes)
{
    if (sockets.cleanup() != 0)
        boxes.show(QStringLiteral("Windows Sockets error occurred in Cleanup."),
                   IMessageBoxes::Icon::Warning);
}

qint32 sendEcho(IEcho &echo, const QString &addressText, const QString &payload,
                quint16 servicePort)
{
    const quint32 address = inetAddr(addressText);
    if (address == addressNone)
        return -1;
    EchoRequest request;
    request.address = address;
    request.payload = payload.toLocal8Bit();
    request.timeoutMs = echoTimeoutMs;
    request.servicePort = servicePort;
    return echo.send(request);
}

} // namespace modPing
