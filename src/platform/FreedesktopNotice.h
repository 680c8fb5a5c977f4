#pragma once

#include "platform/DesktopNotice.h"

#include <QDBusConnection>

// The desktop's notification service on the session bus (org.freedesktop.Notifications).
// Every call is asynchronous: a service that hangs or is not there costs no wait, and a
// withdraw that comes before the service has given the notice its number still takes it back.
class FreedesktopNotice final : public IDesktopNotice
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FreedesktopNotice)

public:
    explicit FreedesktopNotice(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                               QObject *parent = nullptr);
    ~FreedesktopNotice() override;

    void show(const QString &summary, const QString &body) override;
    void withdraw() override;

    // Longest body sent; the page's text is outside input.
    static constexpr qsizetype maxBodyChars = 300;

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    void send();
    void close(uint id);

    QDBusConnection m_bus;
    // The number the service gave the notice on screen, 0 for none.
    uint m_id = 0;
    bool m_pending = false;
    bool m_wanted = false;
    bool m_resend = false;
    // Whether the service reads markup in the body, which must then be escaped; asked once.
    enum class Markup { Unknown, Asking, Read, Plain } m_markup = Markup::Unknown;
    QString m_summary;
    QString m_body;
};
