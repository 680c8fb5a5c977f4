#pragma once

class QWidget;

// Hands the keyboard to a window the operator asked for from outside the program: a later
// start, the tray's activation. Window managers refuse the keyboard to a program that asks
// with the time of its own last input, which the operator gave to another program since; the
// display's present time is asked for instead, as the request is the operator's own doing.
namespace KeyboardFocus {

// Asks the window manager to activate the window once it has taken it on (shown a moment ago,
// it may not have yet); gives up after a short while.
void takeForOperator(QWidget *window);

} // namespace KeyboardFocus
