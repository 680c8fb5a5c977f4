#pragma once

#include "away/AwaySources.h"

#include <QDBusConnection>
#include <QTimer>

// KDE's session idle time (org.freedesktop.ScreenSaver.GetSessionIdleTime). The service has no
// watch, so it is asked when the threshold can first be reached, and once a second while idle.
class ScreenSaverIdle final : public IIdleSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScreenSaverIdle)

public:
    explicit ScreenSaverIdle(const QDBusConnection &bus, QObject *parent = nullptr);

    bool watch(qint64 idleMs) override;
    QString serviceName() const override
    {
        return QStringLiteral("org.freedesktop.ScreenSaver.GetSessionIdleTime");
    }

    // While idle, how often it asks whether input came back.
    static constexpr int backCheckMs = 1000;

private:
    void ask();
    void onIdleTime(qint64 ms);

    QDBusConnection m_bus;
    QTimer m_next;
    qint64 m_idleMs = 0;
    qint64 m_lastMs = 0;
    bool m_idle = false;
    bool m_asking = false;
};
