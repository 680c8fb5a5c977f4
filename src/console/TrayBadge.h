#pragma once

#include <QIcon>

// The tray icon in its other looks, drawn at every size the icon has, so the tray host's
// scaling never blurs a mark away. Each tells without colour as well.
namespace TrayBadge {
// An alert waits for the operator: a red mark in the top right corner.
QIcon withMark(const QIcon &icon);
// Signed out: the icon in grey, with a dark bar in its bottom left corner, so that it leaves
// the alert's corner free.
QIcon signedOut(const QIcon &icon);
// The operator is not online: the icon in grey.
QIcon offline(const QIcon &icon);
// No service: the icon in grey, with a white exclamation mark on an orange disc in its bottom
// right corner, apart from the alert's corner and the signed-out bar.
QIcon noService(const QIcon &icon);
} // namespace TrayBadge
