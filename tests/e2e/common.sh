# What every end-to-end script of this folder shares. Each script sources it first, then calls
# own_loopback and begin_run. `fail` takes a screenshot through the script's `shot`.

# As root, a loopback of its own: the service's fixed port is then free whatever else runs on
# the machine. The desktop's sockets are files, reachable from any network namespace.
own_loopback() {
    if [ "$(id -u)" -eq 0 ] && [ -z "${QUORVANE_E2E_OWN_NET:-}" ]; then
        exec env QUORVANE_E2E_OWN_NET=1 unshare --net -- \
            bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
    fi
}

# The run's folders: OUT_DIR ($2) emptied, a work folder named after $1. At exit the
# script's helper process (side_pid), the program and the service are ended.
begin_run() {
    out=$(realpath -m "$2")
    rm -rf "$out"
    mkdir -p "$out"
    work=$(mktemp -d "/tmp/quorvane-$1.XXXXXX")
    service_pid=
    program_pid=
    side_pid=
    started=$SECONDS
    trap end_run EXIT
}
end_run() {
    [ -n "$side_pid" ] && kill "$side_pid" 2>/dev/null
    [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}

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
