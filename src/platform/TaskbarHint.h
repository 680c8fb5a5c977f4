#pragma once

class QWidget;

namespace TaskbarHint {
// Asks the desktop to give window no taskbar entry. Call it while the window is not yet
// shown (from its showEvent, say); a desktop that knows no such request is left alone.
void keepOffTaskbar(QWidget *window);
} // namespace TaskbarHint
