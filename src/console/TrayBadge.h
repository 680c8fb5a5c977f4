#pragma once

#include <QIcon>

// The tray icon while an alert waits for the operator: the application icon with a red mark
// in its top right corner, drawn at every size the icon has, so the tray host's scaling
// never blurs the mark away.
namespace TrayBadge {
QIcon withMark(const QIcon &icon);
}
