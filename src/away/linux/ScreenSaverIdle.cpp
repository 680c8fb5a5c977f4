/*
 * Polls the session idle time from org.freedesktop.ScreenSaver. watch asks once, synchronously, to
 * check that the service answers. After that one single-shot timer drives ask, and each answer in
 * onIdleTime decides idleness and when to ask next.
 */
#include "away/linux/ScreenSaverIdle.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString path = QStringLiteral("/ScreenSaver");

QDBusMessage idleTimeCall()
{
    return QDBusMessage::createMethodCall(service, path, service,
                                          QStringLiteral("GetSessionIdleTime"));
}
} // namespace

ScreenSaverIdle::ScreenSaverIdle(const QDBusConnection &bus, QObject *parent)
    : IIdleSource(parent), m_bus(bus)
{
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &ScreenSaverIdle::ask);
}

bool ScreenSaverIdle::watch(qint64 idleMs)
{
    m_idleMs = idleMs;
    if (!m_bus.isConnected() || !m_bus.interface() ||
        !m_bus.interface()->isServiceRegistered(service))
        return false;
    // Other desktops own the name for Inhibit alone and answer this with an error.
    const QDBusMessage reply = m_bus.call(idleTimeCall(), QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    onIdleTime(reply.arguments().constFirst().toLongLong());
    return true;
}

void ScreenSaverIdle::ask()
{
    // Only one query is in flight at a time.
    if (m_asking)
        return;
    m_asking = true;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(idleTimeCall(), 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        m_asking = false;
        const QDBusPendingReply<uint> reply = *pending;
        if (reply.isError()) {
            // Gone for now; asked again later, without a flood.
            m_next.start(int(qMin<qint64>(m_idleMs, 60 * 1000)));
            return;
        }
        onIdleTime(reply.value());
    });
}

void ScreenSaverIdle::onIdleTime(qint64 ms)
{
    // Idle starts once the idle time reaches the threshold, and it lasts while the time keeps
    // growing; a drop below the last reading means input. With a threshold of 300000, the readings
    // 301000 and 302000 are idle and a reading of 400 is not.
    const bool idle = ms >= m_idleMs || (m_idle && ms >= m_lastMs);
    m_lastMs = ms;
    if (idle != m_idle) {
        m_idle = idle;
        emit idleChanged(idle);
    }
    // While active, the next ask comes when the threshold can first be reached, but never sooner
    // than backCheckMs: a reading of 120000 against 300000 waits 180000.
    m_next.start(idle ? backCheckMs : int(qMax<qint64>(backCheckMs, m_idleMs - ms)));
}
