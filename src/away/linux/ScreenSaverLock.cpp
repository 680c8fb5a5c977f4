/*
 * Follows the screen saver on the freedesktop and GNOME names on the session bus, whichever are
 * present. Each name's latest state, from its signal or its one GetActive answer, is kept in
 * m_active. tell ORs these into one locked flag and emits lockedChanged on the first report and on
 * each change.
 */
#include "away/linux/ScreenSaverLock.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString freedesktop = QStringLiteral("org.freedesktop.ScreenSaver");
const QString gnome = QStringLiteral("org.gnome.ScreenSaver");
} // namespace

ScreenSaverLock::ScreenSaverLock(const QDBusConnection &bus, QObject *parent)
    : ILockSource(parent), m_bus(bus)
{}

bool ScreenSaverLock::watch()
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    // An empty path matches the signal from any object of the sender.
    if (m_bus.interface()->isServiceRegistered(freedesktop) &&
        m_bus.connect(freedesktop, QString(), freedesktop, QStringLiteral("ActiveChanged"), this,
                      SLOT(onFreedesktopActive(bool)))) {
        m_names.append(freedesktop);
        // GetActive is asked only after the signal match is in place.
        askActive(freedesktop, QStringLiteral("/ScreenSaver"));
    }
    if (m_bus.interface()->isServiceRegistered(gnome) &&
        m_bus.connect(gnome, QString(), gnome, QStringLiteral("ActiveChanged"), this,
                      SLOT(onGnomeActive(bool)))) {
        m_names.append(gnome);
        askActive(gnome, QStringLiteral("/org/gnome/ScreenSaver"));
    }
    // watch succeeds if at least one name could be followed.
    return !m_names.isEmpty();
}

void ScreenSaverLock::askActive(const QString &name, const QString &path)
{
    auto *pending = new QDBusPendingCallWatcher(
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(name, path, name, QStringLiteral("GetActive")), 5000),
        this);
    // name is captured by value because the reference argument does not outlive this call.
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, name] {
        pending->deleteLater();
        const QDBusPendingReply<bool> reply = *pending;
        // A signal that came first is newer than this answer.
        if (!reply.isError() && !m_active.contains(name))
            tell(name, reply.value());
    });
}

void ScreenSaverLock::onFreedesktopActive(bool active)
{
    tell(freedesktop, active);
}

void ScreenSaverLock::onGnomeActive(bool active)
{
    tell(gnome, active);
}

void ScreenSaverLock::tell(const QString &name, bool active)
{
    m_active.insert(name, active);
    bool locked = false;
    // For example, freedesktop false and gnome true give locked.
    for (const bool each : std::as_const(m_active))
        locked = locked || each;
    // The first report emits even when it is false.
    if (m_told && locked == m_locked)
        return;
    m_told = true;
    m_locked = locked;
    emit lockedChanged(locked);
}
