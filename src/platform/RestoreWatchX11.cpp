/*
 * Watches one window for restores. A native event filter on the whole application picks out
 * property changes of WM_STATE or _NET_WM_STATE on that window's X11 window. Once Qt has handled
 * the event, it reads both properties back from the server. When WM_STATE is NormalState and
 * _NET_WM_STATE lacks the hidden atom, the callback runs. watch interns the three atoms once and
 * does nothing off X11 or when an atom is missing. Each Watch is a child of its window, so it is
 * deleted with the window and removes its filter then.
 */
#include "platform/RestoreWatch.h"

#include "platform/XcbReply.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <xcb/xcb.h>

namespace {

constexpr quint32 normalState = 1; // ICCCM's NormalState

class Watch : public QObject, public QAbstractNativeEventFilter
{
public:
    Watch(QWidget *window, xcb_connection_t *connection, xcb_atom_t wmState, xcb_atom_t netWmState,
          xcb_atom_t hidden, std::function<void()> restored)
        : QObject(window), m_window(window), m_connection(connection), m_wmState(wmState),
          m_netWmState(netWmState), m_hidden(hidden), m_restored(std::move(restored))
    {
        // The filter sees every native event of the application; nativeEventFilter narrows them to
        // this window's two properties.
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Watch() override
    {
        // The application object may already be gone by the time the window is destroyed.
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || !m_window)
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The high bit marks events sent by another client; masking it lets those count as well.
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if ((notify->atom != m_wmState && notify->atom != m_netWmState) ||
            notify->window != xcb_window_t(m_window->internalWinId()))
            return false;
        // Read after Qt has taken the event itself.
        QMetaObject::invokeMethod(
            this, [this] { check(); }, Qt::QueuedConnection);
        // Returning false leaves the event to Qt and to any other filter.
        return false;
    }

private:
    void check()
    {
        // The QPointer is null once the widget is destroyed, and a window without a native id has
        // no properties to read.
        if (!m_window || !m_window->internalWinId())
            return;
        const auto id = xcb_window_t(m_window->internalWinId());
        // WM_STATE is typed with its own atom; the first of the two 32-bit items asked for is the
        // state.
        const Xcb::ReplyPtr<xcb_get_property_reply_t> state(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, id, m_wmState, m_wmState, 0, 2),
            nullptr));
        // A missing, mistyped or short reply counts as not restored, so no word is read past the
        // reply.
        if (!state || state->format != 32 || xcb_get_property_value_length(state.get()) < 4 ||
            *static_cast<const quint32 *>(xcb_get_property_value(state.get())) != normalState)
            return;
        const Xcb::ReplyPtr<xcb_get_property_reply_t> net(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, id, m_netWmState, XCB_ATOM_ATOM, 0, 1024), nullptr));
        if (!Xcb::holdsAtom(net.get(), m_hidden))
            m_restored();
    }

    QPointer<QWidget> m_window;
    xcb_connection_t *m_connection;
    xcb_atom_t m_wmState;
    xcb_atom_t m_netWmState;
    xcb_atom_t m_hidden;
    std::function<void()> m_restored;
};

} // namespace

namespace RestoreWatch {

void watch(QWidget *window, std::function<void()> restored)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!window || !x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const xcb_atom_t wmState = Xcb::internAtom(connection, "WM_STATE", false);
    const xcb_atom_t netWmState = Xcb::internAtom(connection, "_NET_WM_STATE", false);
    const xcb_atom_t hidden = Xcb::internAtom(connection, "_NET_WM_STATE_HIDDEN", false);
    if (wmState == XCB_ATOM_NONE || netWmState == XCB_ATOM_NONE || hidden == XCB_ATOM_NONE)
        return;
    // Owned by the window through QObject parenting.
    new Watch(window, connection, wmState, netWmState, hidden, std::move(restored));
}

} // namespace RestoreWatch
