#pragma once

#include <QPoint>

#include <optional>

class QWidget;

namespace WindowPlace {
// Where the window manager has the window's frame, its top left corner in Qt's logical
// pixels, asked of the display server: Qt's own idea of a window's position can hold a place
// the window passed through while the window manager framed it. Empty while the window has no
// native window yet.
std::optional<QPoint> frameTopLeft(const QWidget *window);
} // namespace WindowPlace
