#pragma once

class AwayWatch;

namespace AwaySetup {
// Gives watch the desktop's own sources, each kind from the first service of it that is there:
// idle from GNOME's idle monitor, else the X server's idle counter (not under a Wayland session,
// whose input Xwayland does not see), else KDE's session idle time; the lock from logind's
// session and the screen saver services together; the sleep from logind. One system file each.
void addDesktopSources(AwayWatch &watch);
} // namespace AwaySetup
