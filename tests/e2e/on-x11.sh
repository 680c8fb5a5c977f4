# shellcheck shell=bash disable=SC2154,SC2034
# The black-box test's part for an X server with openbox (sourced by blackbox.sh): xdotool for
# input, the server for window facts, RandR for the primary monitor. Trays: XEmbed (trayer or
# xfce4-panel's systray: the icon is a window docked in the panel) or StatusNotifierItem
# (lxqt-panel or xfce4-panel: the panel draws the icon and its menu).

shot() { import -window root "$out/$1.png" 2>/dev/null; }

# X Y WIDTH HEIGHT as the server has them (device pixels).
window_geometry() {
    eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
    [ -n "${WIDTH:-}" ]
}

# X Y WIDTH HEIGHT of the frame: the client as the server has it, widened by the frame extents
# that the window manager set on it; FRAME_TOP is the height of the title bar.
frame_geometry() {
    local info extents left right top bottom
    info=$(xwininfo -id "$1" 2>/dev/null) || return 1
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ' ')
    IFS=, read -r left right top bottom <<<"${extents:-0,0,0,0}"
    X=$(($(awk '/Absolute upper-left X/ {print $4}' <<<"$info") - left))
    Y=$(($(awk '/Absolute upper-left Y/ {print $4}' <<<"$info") - top))
    WIDTH=$(($(awk '/^ *Width:/ {print $2}' <<<"$info") + left + right))
    HEIGHT=$(($(awk '/^ *Height:/ {print $2}' <<<"$info") + top + bottom))
    FRAME_TOP=$top
}

# PX PY PW PH of the primary monitor: the one RandR marks with '*', else the one that holds
# the primary output, else the first.
primary_geometry() {
    local monitors output line
    monitors=$(xrandr --listmonitors) || return 1
    output=$(xrandr | awk '/ connected primary / {print $1; exit}')
    line=$(grep -m1 '^ *[0-9]*: +\?\*' <<<"$monitors" ||
        { [ -n "$output" ] && grep -m1 " $output\$" <<<"$monitors"; } ||
        grep -m1 '^ *0: ' <<<"$monitors")
    [ -n "$line" ] || return 1
    read -r PW PH PX PY < <(sed -E 's/.* ([0-9]+)\/[0-9]+x([0-9]+)\/[0-9]+\+([0-9]+)\+([0-9]+).*/\1 \2 \3 \4/' <<<"$line")
}

# Mapped, and not iconic: openbox unmaps what it minimises.
shown() { viewable "$1"; }

# Keys go to the focused window: a key sent with --window to a window that goes away at the
# press never gets its release, stays held in the X server, and openbox then closes every
# window that appears.
focus() { xdotool windowactivate --sync "$1" >/dev/null 2>&1; }
keys() { xdotool key "$1"; }
type_text() { xdotool type --delay 40 "$1"; }
close_window() {
    focus "$1"
    keys alt+F4
}
click() { xdotool mousemove "$1" "$2" click "$3"; }
# As a person moves a window by its title bar.
drag() {
    xdotool mousemove "$1" "$2" sleep 0.2 mousedown 1 sleep 0.2 \
        mousemove $((($1 + $3) / 2)) $((($2 + $4) / 2)) sleep 0.2 mousemove "$3" "$4" sleep 0.2 \
        mouseup 1
}
# As the frame's button or a taskbar asks for it.
minimise() { xdotool windowminimize "$1"; }
point() { xdotool mousemove "$1" "$2"; }
restore() { focus "$1"; }

# ABOVE MARKED NOTICED: the window stacked above the other one, marked as wanting attention;
# a taskbar would show the mark, so it counts as seen.
attention() {
    local stack
    stack=$(xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*' |
        while read -r w; do echo $((w)); done)
    grep -qx "$1" <<<"$stack" && grep -qx "$2" <<<"$stack" || return 1
    ABOVE=$([ "$(grep -nx "$1" <<<"$stack" | cut -d: -f1)" -gt \
        "$(grep -nx "$2" <<<"$stack" | cut -d: -f1)" ] && echo 1 || echo 0)
    MARKED=$(xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_DEMANDS_ATTENTION && echo 1 || echo 0)
    NOTICED=$MARKED
}

# ------------------------------------------------------------------ XEmbed
# The program's windows docked in the tray host and shown there: its tray icon.
docked_icons() {
    local host w
    for host in $(xdotool search --class "$QUORVANE_RIG_PANEL" 2>/dev/null); do
        xwininfo -tree -id "$host" 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' |
            while read -r w; do
                [ "$(xdotool getwindowpid "$w" 2>/dev/null)" = "$QUORVANE_PID" ] || continue
                xwininfo -id "$w" 2>/dev/null | grep -q 'IsViewable' && echo "$w"
            done
    done
}

# ------------------------------------------------------------------ StatusNotifier
# The panel draws the icon inside its own window: it is where the panel's picture changed
# against the picture taken before the program started.
panel_window() {
    local w
    for w in $(xdotool search --onlyvisible --class "$QUORVANE_RIG_PANEL" 2>/dev/null); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DOCK &&
            echo "$w" && return 0
    done
    return 1
}
panel_picture() {
    local w
    w=$(panel_window) || return 1
    import -window "$w" "$1" 2>/dev/null
}
# "WxH+X+Y" of what differs from the empty panel, relative to the panel.
panel_change() {
    panel_picture "$work/panel-now.png" || return 1
    if [ "$QUORVANE_RIG_PANEL" = plasmashell ]; then
        plasma_icon "$work/panel-now.png"
        return
    fi
    convert "$work/panel-empty.png" "$work/panel-now.png" -compose difference -composite \
        -threshold 0 -format '%@' info: 2>/dev/null
}
# Plasma's panel also holds a clock and a task manager whose buttons carry the program's icon:
# the tray icon is the icon's blue in the panel's right half.
plasma_icon() {
    local half mask="$work/panel-blue.png"
    half=$(($(identify -format %w "$1") / 2))
    convert "$1" -crop "${half}x100%+$half+0" +repage -fuzz 12% -fill black \
        +opaque '#2774d2' -fill white -opaque '#2774d2' "$mask" 2>/dev/null || return 1
    [ "$(convert "$mask" -format '%[fx:maxima.r]' info:)" != 0 ] || return 0
    convert "$mask" -format '%@' info: | awk -F'[x+]' -v o="$half" '{print $1 "x" $2 "+" $3 + o "+" $4}'
}
panel_changed() {
    local change
    change=$(panel_change) || return 1
    [ -n "$change" ] && [ "${change%%x*}" -gt 4 ]
}
panel_empty() { ! panel_changed; }

# ------------------------------------------------------------------ the tray
tray_ready() {
    [ "$tray" = sni ] || return 0
    # Away from the panel, so that no button is drawn hovered.
    point 640 300
    sleep 0.5
    panel_picture "$work/panel-empty.png"
}

tray_icon_shown() {
    case "$tray" in
    xembed) [ -n "$(docked_icons)" ] ;;
    sni) sni_registered && panel_changed ;;
    esac
}

# icon_x icon_y: the middle of the icon.
tray_icon_point() {
    local change w h x y
    case "$tray" in
    xembed)
        window_geometry "$(docked_icons | tail -n1)" || return 1
        icon_x=$((X + WIDTH / 2))
        icon_y=$((Y + HEIGHT / 2))
        ;;
    sni)
        change=$(panel_change) || return 1
        IFS='x+' read -r w h x y <<<"$change"
        window_geometry "$(panel_window)" || return 1
        icon_x=$((X + x + w / 2))
        icon_y=$((Y + y + h / 2))
        ;;
    esac
}

# Every tray here shows the console for a left click (XEmbed click, Activate).
tray_activate() { click "$icon_x" "$icon_y" 1; }

tray_icon_gone() {
    case "$tray" in
    xembed) [ -z "$(docked_icons)" ] ;;
    sni)
        point 640 300
        sni_gone && panel_empty
        ;;
    esac
}

# A menu that says it is one: an override-redirect top-level window of a pop-up menu's type,
# shown. GTK marks its menus (xfce4-panel's systray draws them in a process of its own); Qt's
# are found by their process instead.
marked_menu() {
    local w
    for w in $(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null |
            grep -q '_NET_WM_WINDOW_TYPE_\(POPUP\|DROPDOWN\)_MENU' || continue
        xwininfo -id "$w" 2>/dev/null | grep -q 'IsViewable' && return 0
    done
    return 1
}

tray_menu_shown() {
    case "$tray" in
    xembed) menu_of "$QUORVANE_PID" >/dev/null ;;
    sni) menu_of "$(xdotool getwindowpid "$(panel_window)")" >/dev/null || marked_menu ;;
    esac
}

# Both menus take the keyboard while open: the entry's mnemonic chooses it.
tray_menu_choose() { keys "$1"; }
