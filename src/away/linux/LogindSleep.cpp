/*
 * Reports logind's PrepareForSleep (true before sleep, false after resume) and, when asked, takes
 * a delay inhibitor so the machine waits before sleeping. holdDelay records the wish at once and
 * fetches the descriptor asynchronously; the reply is kept only if the wish still stands when it
 * arrives.
 */
#include "away/linux/LogindSleep.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

LogindSleep::LogindSleep(const QDBusConnection &bus, QObject *parent)
    : ISleepSource(parent), m_bus(bus)
{}

bool LogindSleep::watch()
{
    if (!m_bus.isConnected() || !m_bus.interface() ||
        !m_bus.interface()->isServiceRegistered(service))
        return false;
    // watch's result is just whether the signal match was added.
    return m_bus.connect(service, path, manager, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
}

void LogindSleep::onPrepareForSleep(bool sleeping)
{
    emit sleepChanged(sleeping);
}

void LogindSleep::holdDelay(bool held)
{
    // The wish is recorded first, so delayHeld reports it before logind answers, and a reply that
    // comes after a release is dropped.
    m_wanted = held;
    if (!held) {
        // Closing the last copy of the descriptor lets the sleep go on.
        m_inhibitor = QDBusUnixFileDescriptor();
        return;
    }
    // While the descriptor is held or a request is in flight, at most one Inhibit is outstanding.
    if (m_inhibitor.isValid() || m_asking)
        return;
    m_asking = true;
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, manager, QStringLiteral("Inhibit"));
    // The arguments follow logind's Inhibit: what, who, why, mode.
    call << QStringLiteral("sleep") << QCoreApplication::applicationName()
         << QStringLiteral("休眠前先让客服下线") << QStringLiteral("delay");
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        // The flag is cleared before the error check, so after a failure a later holdDelay(true)
        // can ask again.
        m_asking = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *pending;
        if (reply.isError())
            return;
        // Let go while the answer was on its way: the descriptor closes with the reply.
        if (m_wanted)
            m_inhibitor = reply.value();
    });
}
