#pragma once

#include "away/AwaySources.h"

#include <QDBusConnection>

// GNOME's idle monitor (org.gnome.Mutter.IdleMonitor on the session bus), which sees input
// under Wayland as well: an idle watch for the threshold, a user-active watch for the return.
class MutterIdle final : public IIdleSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MutterIdle)

public:
    explicit MutterIdle(const QDBusConnection &bus, QObject *parent = nullptr);
    ~MutterIdle() override;

    bool watch(qint64 idleMs) override;
    QString serviceName() const override { return QStringLiteral("org.gnome.Mutter.IdleMonitor"); }

private slots:
    void onWatchFired(uint id);

private:
    void addWatch(const QString &method, const QVariantList &arguments, uint *id);

    QDBusConnection m_bus;
    uint m_idleWatch = 0;
    uint m_activeWatch = 0;
    bool m_idle = false;
};
