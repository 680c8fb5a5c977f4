/*
 * Watches idleness through GNOME's idle monitor: one idle watch at the threshold, plus one
 * user-active watch for each idle spell. Watch ids arrive asynchronously into the member fields,
 * and WatchFired, matched by id, flips m_idle and emits idleChanged. The destructor asks the
 * monitor to remove any watch still registered.
 */
#include "away/linux/MutterIdle.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString service = QStringLiteral("org.gnome.Mutter.IdleMonitor");
const QString path = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
const QString interface = QStringLiteral("org.gnome.Mutter.IdleMonitor");
} // namespace

MutterIdle::MutterIdle(const QDBusConnection &bus, QObject *parent)
    : IIdleSource(parent), m_bus(bus)
{}

MutterIdle::~MutterIdle()
{
    // An id of 0 was never assigned or is already spent, since a fired user-active watch is
    // zeroed.
    for (const uint id : {m_idleWatch, m_activeWatch}) {
        if (id)
            m_bus.asyncCall(QDBusMessage::createMethodCall(service, path, interface,
                                                           QStringLiteral("RemoveWatch"))
                            << id);
    }
}

bool MutterIdle::watch(qint64 idleMs)
{
    if (!m_bus.isConnected() || !m_bus.interface() ||
        !m_bus.interface()->isServiceRegistered(service))
        return false;
    // The signal is connected before AddIdleWatch, so no fire goes unheard.
    if (!m_bus.connect(service, path, interface, QStringLiteral("WatchFired"), this,
                       SLOT(onWatchFired(uint))))
        return false;
    // watch returns true without waiting for the id.
    addWatch(QStringLiteral("AddIdleWatch"), {QVariant::fromValue(quint64(idleMs))}, &m_idleWatch);
    return true;
}

void MutterIdle::addWatch(const QString &method, const QVariantList &arguments, uint *id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [pending, id] {
        pending->deleteLater();
        const QDBusPendingReply<uint> reply = *pending;
        if (!reply.isError())
            *id = reply.value();
    });
}

void MutterIdle::onWatchFired(uint id)
{
    // 0 is what an unassigned field holds, so it never names a watch here.
    if (id == 0)
        return;
    // The idle watch stays registered across spells; the m_idle checks drop a second idle fire
    // while idle, or an active fire while not idle.
    if (id == m_idleWatch && !m_idle) {
        m_idle = true;
        // A user-active watch fires once, at the next input.
        addWatch(QStringLiteral("AddUserActiveWatch"), {}, &m_activeWatch);
        emit idleChanged(true);
    } else if (id == m_activeWatch && m_idle) {
        m_activeWatch = 0;
        m_idle = false;
        emit idleChanged(false);
    }
}
