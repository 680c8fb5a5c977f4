#pragma once

#include <QIcon>

// The tray icon while an alert waits for the operator: the application icon with a red mark
// in its top right corner, drawn at every size the icon has, so the tray host's scaling
// never blurs the mark away.
namespace TrayBadge {
QIcon withMark(const QIcon &icon);
// Signed out: the icon in grey, with a dark bar in its bottom left corner, so that it tells
// without colour and leaves the alert's corner free.
QIcon signedOut(const QIcon &icon);
} // namespace TrayBadge
