/*
 * Follows this login session's lock state from logind. It finds the session's object path,
 * subscribes to that session's Lock and Unlock signals and its LockedHint property changes, and
 * then asks for LockedHint once. Every path ends in tell, which drops repeats: lockedChanged goes
 * out on the first report and after that only on a change.
 */
#include "away/linux/LogindLock.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <unistd.h>

namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString session = QStringLiteral("org.freedesktop.login1.Session");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

// The session's object: by its id where the session gave one, else by this process.
QString sessionPath(QDBusConnection &bus)
{
    // If XDG_SESSION_ID is set, the session is looked up with GetSession; if it is empty, with
    // GetSessionByPID and this process's id.
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    QDBusMessage call = id.isEmpty()
                            ? QDBusMessage::createMethodCall(service, managerPath, manager,
                                                             QStringLiteral("GetSessionByPID"))
                                  << quint32(::getpid())
                            : QDBusMessage::createMethodCall(service, managerPath, manager,
                                                             QStringLiteral("GetSession"))
                                  << id;
    // This call blocks for at most 2 s. An error reply, a timeout or an empty reply gives an empty
    // path, and watch then fails.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString();
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}
} // namespace

LogindLock::LogindLock(const QDBusConnection &bus, QObject *parent)
    : ILockSource(parent), m_bus(bus)
{}

bool LogindLock::watch()
{
    if (!m_bus.isConnected() || !m_bus.interface() ||
        !m_bus.interface()->isServiceRegistered(service))
        return false;
    m_path = sessionPath(m_bus);
    if (m_path.isEmpty())
        return false;
    // The matches are added before the Get is sent, so a lock during the query is not missed.
    m_bus.connect(service, m_path, session, QStringLiteral("Lock"), this, SLOT(onLock()));
    m_bus.connect(service, m_path, session, QStringLiteral("Unlock"), this, SLOT(onUnlock()));
    m_bus.connect(service, m_path, properties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));

    // The query is asynchronous with a 5 s timeout; the watcher is a child of this source.
    auto *pending = new QDBusPendingCallWatcher(
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(service, m_path, properties, QStringLiteral("Get"))
                << session << QStringLiteral("LockedHint"),
            5000),
        this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *pending;
        // The m_told check means a signal that was already told is newer than this answer. On
        // error the state stays unknown until the first signal.
        if (!reply.isError() && !m_told)
            tell(reply.value().variant().toBool());
    });
    return true;
}

void LogindLock::onLock()
{
    tell(true);
}

void LogindLock::onUnlock()
{
    tell(false);
}

void LogindLock::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                     const QStringList &invalidated)
{
    Q_UNUSED(invalidated);
    // PropertiesChanged on the same object for other interfaces is ignored.
    if (interface != session)
        return;
    // LockedHint may be absent from changed, for example when it is only invalidated; nothing is
    // told then.
    const auto hint = changed.constFind(QStringLiteral("LockedHint"));
    if (hint != changed.constEnd())
        tell(hint->toBool());
}

void LogindLock::tell(bool locked)
{
    // The first call always emits, even for false, so AwayWatch gets an entry for this source.
    if (m_told && locked == m_locked)
        return;
    m_told = true;
    m_locked = locked;
    emit lockedChanged(locked);
}
