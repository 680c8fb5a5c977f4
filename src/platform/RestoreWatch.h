#pragma once

#include <functional>

class QWidget;

namespace RestoreWatch {

// Calls restored() whenever the window manager has the window on screen again: WM_STATE
// Normal and no _NET_WM_STATE_HIDDEN, read at each change of either. Qt does not always
// note such a restore.
void watch(QWidget *window, std::function<void()> restored);

} // namespace RestoreWatch
