#include "netcheck/modPing.h"

#include "netcheck/modGetHostByName.h"
#include "platform/Echo.h"
#include "platform/MessageBoxes.h"
#include "platform/SocketLibrary.h"

#include <QtEndian>

#include <array>

namespace modPing {

namespace {

constexpr quint16 defaultServicePort = 80;

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

int hexValue(char16_t c)
{
    if (isAsciiDigit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

bool isAsciiSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

} // namespace

quint32 inetAddr(const QString &text)
{
    // A C string ends at its first NUL.
    QStringView input(text);
    if (const qsizetype nul = input.indexOf(QChar(u'\0')); nul >= 0)
        input = input.left(nul);
    const auto at = [&input](qsizetype i) { return i < input.size() ? input[i].unicode() : u'\0'; };

    std::array<quint32, 3> parts{};
    int partCount = 0;
    qsizetype pos = 0;
    quint64 value = 0;
    for (;;) {
        if (!isAsciiDigit(at(pos)))
            return addressNone;
        int base = 10;
        if (at(pos) == u'0') {
            if ((at(pos + 1) == u'x' || at(pos + 1) == u'X') && hexValue(at(pos + 2)) >= 0) {
                base = 16;
                pos += 2;
            } else {
                base = 8;
            }
        }
        value = 0;
        for (;; ++pos) {
            const int digit = hexValue(at(pos));
            if (digit < 0 || digit >= base)
                break;
            value = value * quint64(base) + quint64(digit);
            if (value > 0xffffffffu)
                return addressNone;
        }
        if (at(pos) != u'.')
            break;
        if (partCount > 2 || value > 0xff)
            return addressNone;
        parts[size_t(partCount++)] = quint32(value);
        ++pos;
    }
    if (at(pos) != u'\0' && !isAsciiSpace(at(pos)))
        return addressNone;
    static constexpr std::array<quint64, 4> lastPartLimit = {0xffffffffu, 0xffffffu, 0xffffu,
                                                             0xffu};
    if (value > lastPartLimit[size_t(partCount)])
        return addressNone;
    quint32 hostOrder = quint32(value);
    for (int i = 0; i < partCount; ++i)
        hostOrder |= parts[size_t(i)] << (24 - 8 * i);
    return qToBigEndian(hostOrder);
}

quint16 servicePort(const QString &host)
{
    const QString name = modGetHostByName::hostName(host);
    if (name.size() == host.size())
        return defaultServicePort;
    bool ok = false;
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
