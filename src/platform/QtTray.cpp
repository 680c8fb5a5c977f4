#include "platform/QtTray.h"

#include <QGuiApplication>

QtTray::QtTray(QObject *parent) : ITray(parent)
{
    connect(&m_icon, &QSystemTrayIcon::activated, this, &QtTray::onActivated);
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
        emit clicked(Qt::RightButton);
        break;
    case QSystemTrayIcon::MiddleClick:
        emit clicked(Qt::MiddleButton);
        break;
    case QSystemTrayIcon::Unknown:
        break;
    }
}
