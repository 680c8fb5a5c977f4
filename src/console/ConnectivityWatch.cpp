/*
 * Sets up the two sources that may raise mayBeReachable, once, at construction: a
 * network-information backend that reports reachability, and logind's PrepareForSleep signal on
 * the system bus. m_network and m_sleep record whether each source was actually hooked up, so the
 * getters tell callers which one can ever fire.
 */
#include "console/ConnectivityWatch.h"

#include <QDBusConnection>
#include <QNetworkInformation>

ConnectivityWatch::ConnectivityWatch(QObject *parent) : QObject(parent)
{
    // Only a backend with the Reachability feature is loaded; without one, or without an instance,
    // m_network stays false and no network change is reported.
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        if (QNetworkInformation *info = QNetworkInformation::instance()) {
            m_network = true;
            connect(info, &QNetworkInformation::reachabilityChanged, this,
                    [this](QNetworkInformation::Reachability now) {
                        // A loopback or local service needs no more than the local network.
                        if (now != QNetworkInformation::Reachability::Disconnected &&
                            now != QNetworkInformation::Reachability::Unknown)
                            emit mayBeReachable();
                    });
        }
    }

    QDBusConnection bus = QDBusConnection::systemBus();
    // bus.connect returns whether the subscription took, so m_sleep is false when there is no
    // system bus or it refuses the match.
    if (bus.isConnected())
        m_sleep = bus.connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(onPrepareForSleep(bool)));
}

void ConnectivityWatch::onPrepareForSleep(bool start)
{
    // Sent with true before sleeping and with false after waking.
    if (!start)
        emit mayBeReachable();
}
