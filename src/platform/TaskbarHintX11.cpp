/*
 * Adds _NET_WM_STATE_SKIP_TASKBAR to the window's _NET_WM_STATE property on the X server and keeps
 * the states already listed there. It does nothing off X11 or when either atom cannot be interned.
 */
#include "platform/TaskbarHint.h"

#include "platform/XcbReply.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

namespace TaskbarHint {

void keepOffTaskbar(QWidget *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const xcb_atom_t state = Xcb::internAtom(connection, "_NET_WM_STATE", false);
    const xcb_atom_t skipTaskbar = Xcb::internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR", false);
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE)
        return;

    // Qt keeps states it does not manage itself when it maps the window.
    const auto id = xcb_window_t(window->winId());
    const Xcb::ReplyPtr<xcb_get_property_reply_t> current(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr));
    // Appending it again would list the atom twice.
    if (Xcb::holdsAtom(current.get(), skipTaskbar))
        return;
    // Append mode adds one 32-bit atom after the existing list; the flush sends the request at
    // once instead of leaving it queued.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1,
                        &skipTaskbar);
    xcb_flush(connection);
}

} // namespace TaskbarHint
