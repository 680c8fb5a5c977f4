#pragma once

#include <QAccessible>
#include <QString>

class QAbstractButton;
class QWidget;

// What a screen reader is told about the program's own windows where Qt's defaults say too
// little: a role for widgets that are drawn by hand, a name for drop-down lists (Qt names a
// list by its current entry on Linux), buttons of one caption told apart, and an
// announcement that readers speak. Everything here only describes; nothing changes on screen.
namespace Accessibility {

// Makes Qt ask this module first for the widgets marked below. Called by every window that
// marks one; once is enough.
void install();

// The widget is a `role` to a reader and carries `name` (a picture, a notification); an empty
// name leaves Qt's (a window's is its title).
void describeAs(QWidget *widget, QAccessible::Role role, const QString &name);

// The button's name is its caption followed by what it acts on, so that two buttons of one
// caption are told apart and the name follows the caption as it changes.
void nameButtonFor(QAbstractButton *button, const QString &subject);

// Tells readers that the widget, marked as a notification, has just come up: the event they
// speak a notification on (AT-SPI object:state-changed:showing). Qt sends it by itself for
// a widget that is shown; this is for one that is not.
void announce(QWidget *notification);

// Tells readers `text` under `heading` as a notification of `window`, for a change a reader
// would not notice (a label or a title that changed). Each announcement is an object of its
// own: Orca keeps what it once read of an object and said an earlier text for a later one.
void announce(QWidget *window, const QString &heading, const QString &text);

// The label whose buddy the widget is, with its access-key marker removed; empty without
// one.
QString buddyText(const QWidget *widget);

} // namespace Accessibility
