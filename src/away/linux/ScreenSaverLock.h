#pragma once

#include "away/AwaySources.h"

#include <QDBusConnection>
#include <QHash>

// The desktop's screen saver on the session bus: org.freedesktop.ScreenSaver (KDE, XFCE, LXQt's
// and others') and org.gnome.ScreenSaver (GNOME Shell), each ActiveChanged matched by its
// interface and the sender's name, whatever object sends it.
class ScreenSaverLock final : public ILockSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScreenSaverLock)

public:
    explicit ScreenSaverLock(const QDBusConnection &bus, QObject *parent = nullptr);

    bool watch() override;
    QString serviceName() const override { return m_names.join(QStringLiteral(", ")); }

private slots:
    void onFreedesktopActive(bool active);
    void onGnomeActive(bool active);

private:
    void askActive(const QString &name, const QString &path);
    void tell(const QString &name, bool active);

    QDBusConnection m_bus;
    QStringList m_names;
    QHash<QString, bool> m_active;
    bool m_told = false;
    bool m_locked = false;
};
