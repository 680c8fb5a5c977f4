/*
 * Shows one resident notice through the desktop notification service on D-Bus and replaces it on
 * each show by sending the number the service last returned for it. The first show asks the
 * service's capabilities once and holds its text until the answer comes. m_wanted, m_pending and
 * m_resend keep a single Notify call in flight: a show during a call is sent again afterwards with
 * the latest text, and a withdraw during a call closes the notice once its number arrives. The
 * ActionInvoked and NotificationClosed signals are matched against m_id.
 */
#include "platform/FreedesktopNotice.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
constexpr int callTimeoutMs = 5000;

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

} // namespace

FreedesktopNotice::FreedesktopNotice(const QDBusConnection &bus, QObject *parent)
    : IDesktopNotice(parent), m_bus(bus)
{
    // Matched by the service's name: only the notification service may say what happened to
    // our notice.
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    // onClosed ignores the close reason; any close empties m_id, so the next show makes a new
    // notice.
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

FreedesktopNotice::~FreedesktopNotice()
{
    // A notice left behind would speak of a call long gone.
    if (m_id)
        close(m_id);
}

void FreedesktopNotice::show(const QString &summary, const QString &body)
{
    m_summary = summary;
    // The body is cut before escaping, so an escaped body can be longer than the limit: 300 '<'
    // characters become 1200 characters of "&lt;".
    m_body = body.left(maxBodyChars);
    // Set before the capability query so its reply knows whether a show is still due; a withdraw
    // in the meantime clears it, and the reply then sends nothing.
    m_wanted = true;
    if (m_markup == Markup::Unknown) {
        m_markup = Markup::Asking;
        auto *watcher = new QDBusPendingCallWatcher(
            m_bus.asyncCall(call(QStringLiteral("GetCapabilities")), callTimeoutMs), this);
        connect(
            watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<QStringList> reply = *w;
                // Not told: escaped all the same, so that no page text is ever read as markup.
                m_markup = reply.isError() || reply.value().contains(QStringLiteral("body-markup"))
                               ? Markup::Read
                               : Markup::Plain;
                if (m_wanted)
                    send();
            });
        return;
    }
    // A show during the query only stores its text; the query's reply sends the latest text.
    if (m_markup == Markup::Asking)
        return;
    send();
}

void FreedesktopNotice::send()
{
    // A second Notify sent before the first returns would still carry m_id 0 and so make a second
    // notice; one resend afterwards carries the number.
    if (m_pending) {
        m_resend = true;
        return;
    }
    const QString body = m_markup == Markup::Read ? m_body.toHtmlEscaped() : m_body;
    QVariantMap hints;
    // Urgency 2 is critical in the notification specification, and resident keeps the notice after
    // its action is chosen.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));
    hints.insert(QStringLiteral("category"), QStringLiteral("call.incoming"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quorvane"));
    hints.insert(QStringLiteral("resident"), true);
    QDBusMessage message = call(QStringLiteral("Notify"));
    // An m_id of 0 asks for a new notice and any other value replaces that notice; the final 0 is
    // the expiry timeout, which means never.
    message << QStringLiteral("Quorvane珀薇兰") << m_id << QStringLiteral("quorvane") << m_summary
            << body << QStringList{QStringLiteral("default"), QStringLiteral("显示对话窗口")}
            << hints << 0;
    m_pending = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_pending = false;
        const QDBusPendingReply<uint> reply = *w;
        // On an error m_id keeps its earlier value.
        if (!reply.isError())
            m_id = reply.value();
        // A withdraw came while the call was out, so the number just received is closed now.
        if (!m_wanted) {
            if (m_id)
                close(m_id);
            m_id = 0;
        } else if (m_resend) {
            m_resend = false;
            send();
        }
    });
}

void FreedesktopNotice::withdraw()
{
    m_wanted = false;
    m_resend = false;
    // While a call is out, the closing is left to that call's reply handler, which sees m_wanted
    // false.
    if (m_pending || !m_id)
        return;
    close(m_id);
    m_id = 0;
}

void FreedesktopNotice::close(uint id)
{
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << id;
    // The reply is not watched; callers clear m_id themselves.
    m_bus.asyncCall(message, callTimeoutMs);
}

void FreedesktopNotice::onActionInvoked(uint id, const QString &action)
{
    // An id of 0 stands for no notice and never matches.
    if (id && id == m_id && action == QLatin1String("default"))
        emit activated();
}

void FreedesktopNotice::onClosed(uint id, uint)
{
    if (id && id == m_id)
        m_id = 0;
}
