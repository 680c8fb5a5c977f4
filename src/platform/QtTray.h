#pragma once

#include "platform/Tray.h"

#include <QMenu>
#include <QPointer>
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
    void setToolTip(const QString &toolTip) override;
    void remove() override;
    void setMenu(QMenu *menu) override;
    bool drawsMenu() const override { return m_statusNotifier; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onReleaseWatch();
    void exportMenu();

    QSystemTrayIcon m_icon;
    // The icon went to a StatusNotifier host over D-Bus rather than into an XEmbed tray.
    const bool m_statusNotifier;
    QTimer m_releaseWatch;
    int m_releaseChecksLeft = 0;
    int m_releasedChecks = 0;
    QPointer<QMenu> m_menu;
    // What a StatusNotifier host is given: the entries of m_menu while it is enabled.
    QMenu m_exported;
};
