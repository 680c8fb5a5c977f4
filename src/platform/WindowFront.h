#pragma once

class QWidget;

// Bringing a window up in front, from hidden or minimised alike. The one place that does it,
// in the two ways the program needs.
namespace WindowFront {

// The operator asked for the window (a menu entry, a tray click, a click on the popup): it
// comes to the front and takes the keyboard focus.
void forOperator(QWidget *window);

// Something happened that the operator should see, while they may be typing elsewhere: the
// window comes above the others and asks for attention, but the keyboard stays where it was.
void forAlert(QWidget *window);

} // namespace WindowFront
