#include "platform/QtTray.h"

#include <QGuiApplication>

namespace {
constexpr int releaseWatchMs = 10;
// A button held longer than this counts as released, so that a lost release costs no menu.
constexpr int releaseWaitMs = 5000;
} // namespace

QtTray::QtTray(QObject *parent) : ITray(parent)
{
    connect(&m_icon, &QSystemTrayIcon::activated, this, &QtTray::onActivated);
    m_releaseWatch.setInterval(releaseWatchMs);
    connect(&m_releaseWatch, &QTimer::timeout, this, &QtTray::onReleaseWatch);
}

bool QtTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTray::add(const QIcon &icon, const QString &toolTip)
{
    m_icon.setIcon(icon);
    m_icon.setToolTip(toolTip);
    m_icon.show();
}

void QtTray::setIcon(const QIcon &icon)
{
    m_icon.setIcon(icon);
}

void QtTray::remove()
{
    m_icon.hide();
    // The icon's window goes with the next flush; the process may end before that.
    QGuiApplication::sync();
}

void QtTray::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        emit clicked(Qt::LeftButton);
        break;
    case QSystemTrayIcon::Context:
        // Reported at the press. Qt closes a disabled pop-up at any button release, so a menu
        // not yet enabled, popped up now, would vanish at this click's own release.
        m_releaseChecksLeft = releaseWaitMs / releaseWatchMs;
        m_releaseWatch.start();
        onReleaseWatch();
        break;
    case QSystemTrayIcon::MiddleClick:
        emit clicked(Qt::MiddleButton);
        break;
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void QtTray::onReleaseWatch()
{
    if ((QGuiApplication::mouseButtons() & Qt::RightButton) && --m_releaseChecksLeft > 0)
        return;
    m_releaseWatch.stop();
    emit clicked(Qt::RightButton);
}
