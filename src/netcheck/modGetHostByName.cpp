/*
 * Resolves the service host named in the settings to dotted IPv4 text, and wraps the socket
 * library's start and stop so that a failure shows a box and ends the process. lookupHost strips a
 * trailing numeric port with hostName, asks the resolver for IPv4 addresses and formats the first
 * one with addressText; an empty string stands for no address.
 */
#include "netcheck/modGetHostByName.h"

#include "platform/MessageBoxes.h"
#include "platform/ProcessControl.h"
#include "platform/Resolver.h"
#include "platform/SocketLibrary.h"
#include "settings/modQuorvane.h"

#include <QStringList>

namespace modGetHostByName {

namespace {
constexpr int socketFailureExitCode = 1;
}

// The last colon splits off a port only when everything after it is ASCII digits:
// "localhost:17480" gives "localhost", "host:abc" stays whole, and "host:" gives "host" because an
// empty port has nothing to refuse.
QString hostName(const QString &host)
{
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return host;
    const QStringView port = QStringView(host).mid(colon + 1);
    for (const QChar c : port) {
        // isDigit also accepts digits of other scripts, so the 0x7f check keeps the port to ASCII
        // 0 to 9.
        if (!c.isDigit() || c.unicode() > 0x7f)
            return host;
    }
    return host.left(colon);
}

QString addressText(const QByteArray &address)
{
    QStringList parts;
    for (const char byte : address)
        parts.append(QString::number(quint8(byte)));
    return parts.join(QLatin1Char('.'));
}

std::optional<QString> firstAddress(IResolver &resolver, const QString &name)
{
    const QList<QByteArray> addresses = resolver.resolveIPv4(name);
    // An empty first entry counts as no address, the same as an empty list.
    if (addresses.isEmpty() || addresses.first().isEmpty())
        return std::nullopt;
    return addressText(addresses.first());
}

QString lookupHost(IResolver &resolver, const AppSettings &settings)
{
    return firstAddress(resolver, hostName(settings.host)).value_or(QString());
}

bool beginResolver(ISocketLibrary &sockets, IMessageBoxes &boxes, IProcessControl &process)
{
    // Only a zero from startup means the library started; any other value shows the box and asks
    // the process to end.
    if (sockets.startup() == 0)
        return true;
    boxes.show(QStringLiteral("Winsock.dll konnte nicht initialisiert werden."));
    process.exitNow(socketFailureExitCode);
    return false;
}

bool endResolver(ISocketLibrary &sockets, IMessageBoxes &boxes, IProcessControl &process)
{
    const int result = sockets.cleanup();
    if (result == 0)
        return true;
    // The nonzero cleanup result is put into the box text so that the code can be read there.
    boxes.show(QStringLiteral("Fehler ") + QString::number(result) +
               QStringLiteral(" beim Beenden von Winsock.dll"));
    process.exitNow(socketFailureExitCode);
    return false;
}

} // namespace modGetHostByName
