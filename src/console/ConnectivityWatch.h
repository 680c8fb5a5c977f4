#pragma once

#include <QObject>

// Tells when a service that could not be reached may be reachable again: the system reports
// the network back (where it has a network-information backend) or the machine has just
// resumed from sleep (logind on the system bus, where there is one). Without either it
// never says anything, and the growing pause alone paces the tries.
class ConnectivityWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectivityWatch)

public:
    explicit ConnectivityWatch(QObject *parent = nullptr);

    bool watchesNetwork() const { return m_network; }
    bool watchesSleep() const { return m_sleep; }

signals:
    void mayBeReachable();

private slots:
    void onPrepareForSleep(bool start);

private:
    bool m_network = false;
    bool m_sleep = false;
};
