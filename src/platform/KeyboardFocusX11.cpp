#include "platform/KeyboardFocus.h"

#include "platform/XcbReply.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <poll.h>
#include <xcb/xcb.h>

namespace {

// ICCCM's normal state: the window manager has taken the window on and shows it.
constexpr quint32 wmStateNormal = 1;
constexpr int lookEveryMs = 50;
constexpr int looks = 40;
constexpr int answerMs = 500;

// A connection of its own: the present time comes as an event, which Qt's connection would
// take for itself.
class Connection
{
public:
    Connection() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~Connection() { xcb_disconnect(m_connection); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    bool ok() const { return !xcb_connection_has_error(m_connection); }
    xcb_connection_t *get() const { return m_connection; }

private:
    xcb_connection_t *m_connection;
};

xcb_window_t rootOf(xcb_connection_t *connection)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    return screen ? screen->root : xcb_window_t(XCB_WINDOW_NONE);
}

bool managed(xcb_connection_t *connection, xcb_window_t window)
{
    const xcb_atom_t stateAtom = Xcb::internAtom(connection, "WM_STATE", true);
    if (stateAtom == XCB_ATOM_NONE)
        return false;
    const Xcb::ReplyPtr<xcb_get_property_reply_t> state(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, stateAtom, stateAtom, 0, 1), nullptr));
    return state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4 &&
           *static_cast<const quint32 *>(xcb_get_property_value(state.get())) == wmStateNormal;
}

// The server's present time: the stamp of a property change on a window made for it.
xcb_timestamp_t presentTime(xcb_connection_t *connection, xcb_window_t root)
{
    const xcb_window_t probe = xcb_generate_id(connection);
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, 0, nullptr);
    xcb_flush(connection);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    pollfd wait = {xcb_get_file_descriptor(connection), POLLIN, 0};
    while (time == XCB_CURRENT_TIME) {
        xcb_generic_event_t *event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection) || ::poll(&wait, 1, answerMs) <= 0)
                break;
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
            time = reinterpret_cast<xcb_property_notify_event_t *>(event)->time;
        std::free(event);
    }
    xcb_destroy_window(connection, probe);
    return time;
}

// False while the window manager has not taken the window on yet.
bool activate(xcb_window_t window)
{
    const Connection connection;
    if (!connection.ok())
        return true;
    xcb_connection_t *c = connection.get();
    if (!managed(c, window))
        return false;
    const xcb_window_t root = rootOf(c);
    const xcb_atom_t activeAtom = Xcb::internAtom(c, "_NET_ACTIVE_WINDOW", false);
    const xcb_timestamp_t time = presentTime(c, root);
    if (root == XCB_WINDOW_NONE || activeAtom == XCB_ATOM_NONE || time == XCB_CURRENT_TIME)
        return true;
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = activeAtom;
    // Source 1: a program, which the window manager judges by the time.
    message.data.data32[0] = 1;
    message.data.data32[1] = time;
    message.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(c);
    return true;
}

void activateWhenManaged(QPointer<QWidget> window, int looksLeft)
{
    if (!window || !window->isVisible() || !window->internalWinId())
        return;
    if (activate(xcb_window_t(window->internalWinId())) || looksLeft <= 0)
        return;
    QTimer::singleShot(lookEveryMs, window,
                       [window, looksLeft] { activateWhenManaged(window, looksLeft - 1); });
}

} // namespace

namespace KeyboardFocus {

void takeForOperator(QWidget *window)
{
    // Only an X server has a window manager to ask this way.
    if (!window || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return;
    activateWhenManaged(window, looks);
}

} // namespace KeyboardFocus
