#include "platform/WindowPlace.h"

#include "platform/XcbReply.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtMath>

#include <xcb/xcb.h>

namespace {

// ICCCM's states of a top-level window, as the window manager sets them in WM_STATE.
constexpr quint32 wmStateNormal = 1;
constexpr quint32 wmStateIconic = 3;

} // namespace

namespace WindowPlace {

std::optional<QPoint> frameTopLeft(const QWidget *window)
{
    if (!window->internalWinId())
        return std::nullopt;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return window->frameGeometry().topLeft();
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window->internalWinId());

    // Only a window the window manager has taken on, shown or minimised, is where its frame
    // is; one shown a moment ago may not be framed yet, and stands where it was withdrawn.
    const xcb_atom_t stateAtom = Xcb::internAtom(connection, "WM_STATE", true);
    if (stateAtom == XCB_ATOM_NONE)
        return std::nullopt;
    const Xcb::ReplyPtr<xcb_get_property_reply_t> state(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, stateAtom, stateAtom, 0, 1), nullptr));
    if (!state || state->format != 32 || xcb_get_property_value_length(state.get()) < 4)
        return std::nullopt;
    const quint32 managed = *static_cast<const quint32 *>(xcb_get_property_value(state.get()));
    if (managed != wmStateNormal && managed != wmStateIconic)
        return std::nullopt;

    const Xcb::ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
    if (!geometry)
        return std::nullopt;
    const Xcb::ReplyPtr<xcb_translate_coordinates_reply_t> client(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr));
    if (!client)
        return std::nullopt;

    // left, right, top, bottom; a window manager that draws no frame sets none.
    int left = 0;
    int top = 0;
    const xcb_atom_t extentsAtom = Xcb::internAtom(connection, "_NET_FRAME_EXTENTS", true);
    if (extentsAtom != XCB_ATOM_NONE) {
        const Xcb::ReplyPtr<xcb_get_property_reply_t> extents(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, id, extentsAtom, XCB_ATOM_CARDINAL, 0, 4),
            nullptr));
        if (extents && extents->format == 32 &&
            xcb_get_property_value_length(extents.get()) == 4 * int(sizeof(quint32))) {
            const auto *values =
                static_cast<const quint32 *>(xcb_get_property_value(extents.get()));
            left = int(values[0]);
            top = int(values[2]);
        }
    }
    // The server counts device pixels; Qt places windows in logical ones.
    const qreal ratio = window->devicePixelRatioF();
    return QPoint(qRound((client->dst_x - left) / ratio), qRound((client->dst_y - top) / ratio));
}

} // namespace WindowPlace
