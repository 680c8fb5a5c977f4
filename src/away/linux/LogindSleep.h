#pragma once

#include "away/AwaySources.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

// logind's PrepareForSleep on the system bus, and its delay inhibitor for sleep: the machine
// waits (for at most the bound logind sets) until the descriptor is closed.
class LogindSleep final : public ISleepSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogindSleep)

public:
    explicit LogindSleep(const QDBusConnection &bus, QObject *parent = nullptr);

    bool watch() override;
    void holdDelay(bool held) override;
    bool delayHeld() const override { return m_wanted; }
    QString serviceName() const override { return QStringLiteral("logind PrepareForSleep"); }
    // Whether logind has handed the inhibitor over (for tests and the log).
    bool inhibitorTaken() const { return m_inhibitor.isValid(); }

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_wanted = false;
    bool m_asking = false;
};
