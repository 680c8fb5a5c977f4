#pragma once

#include "away/AwaySources.h"

#include <QDBusConnection>
#include <QVariantMap>

// logind's own session on the system bus: its LockedHint, and its Lock and Unlock signals. Only
// this session's object: another user's lock on the same machine is not this operator's.
class LogindLock final : public ILockSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogindLock)

public:
    explicit LogindLock(const QDBusConnection &bus, QObject *parent = nullptr);

    bool watch() override;
    QString serviceName() const override { return QStringLiteral("logind session ") + m_path; }

private slots:
    void onLock();
    void onUnlock();
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                             const QStringList &invalidated);

private:
    void tell(bool locked);

    QDBusConnection m_bus;
    QString m_path;
    bool m_told = false;
    bool m_locked = false;
};
