#pragma once

#include "platform/Tray.h"

#include <QSystemTrayIcon>
#include <QTimer>

class QtTray final : public ITray
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtTray)

public:
    explicit QtTray(QObject *parent = nullptr);

    bool isAvailable() const override;
    void add(const QIcon &icon, const QString &toolTip) override;
    void setIcon(const QIcon &icon) override;
    void remove() override;

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onReleaseWatch();

    QSystemTrayIcon m_icon;
    QTimer m_releaseWatch;
    int m_releaseChecksLeft = 0;
};
