# What every end-to-end script of this folder shares; sourced once the script has set
# `started` ($SECONDS at its start). `fail` takes a screenshot through the script's `shot`.

step() { echo "== [$((SECONDS - started)) s] $*"; }
fail() {
    echo "FAIL on $QUORVANE_RIG_DESKTOP: $*" >&2
    shot "failure"
    exit 1
}

# Waits up to $1 seconds (in tenths) for the command to succeed.
wait_for() {
    local limit=$(($1 * 10))
    shift
    for ((n = 0; n < limit; n++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# Windows are X windows on every desktop of the rig (Xvfb, or Xwayland under GNOME): their
# map state and titles come from the server.
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
title_of() { xdotool getwindowname "$1" 2>/dev/null; }
title_is() { [ "$(title_of "$1")" = "$2" ]; }

# A pop-up menu that process $1 shows: Qt's own menu (XEmbed tray, menu bar) or the one a
# panel draws for its StatusNotifier items. Qt maps menus as top-level override-redirect
# windows without marking their type; tooltips are the other such windows.
menu_of() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        xwininfo -children -id "$w" 2>/dev/null | grep -q 'Parent window id: .*(the root window)' &&
            xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP &&
            continue
        echo "$w"
        return 0
    done
    return 1
}
