#include "platform/AssistiveTechnology.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {

const QString busService = QStringLiteral("org.a11y.Bus");
const QString busPath = QStringLiteral("/org/a11y/bus");
const QString statusInterface = QStringLiteral("org.a11y.Status");
// Each answer comes from a local daemon at once; one that hangs must not hold up the start.
constexpr int answerMs = 500;

bool statusProperty(const QDBusConnection &bus, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        busService, busPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << statusInterface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, answerMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

bool AssistiveTechnology::listening()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Registered only: asking a name that is not would start the accessibility bus for a
    // desktop where nobody reads it.
    if (!bus.interface()->isServiceRegistered(busService).value())
        return false;
    return statusProperty(bus, QStringLiteral("IsEnabled")) ||
           statusProperty(bus, QStringLiteral("ScreenReaderEnabled"));
}
