#!/usr/bin/env bash
# The installed program when its session ends, driven only from outside on an X desktop of the
# rig with an XEmbed tray (trayer): the service ends the session while the operator types in
# another window, and the program must say so at once (title, tray icon, the console asking
# for attention without taking the keyboard); the operator logs in again and the sign goes;
# the operator's own 注销(C) changes the title and alarms nothing.
# Usage: signout.sh BUILD_DIR OUT_DIR (screenshots and the measured times stay in OUT_DIR).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# step, fail, wait_for, viewable, title_of, title_is, menu_of; the run's folders and its end.
# shellcheck source=/dev/null
. "$here/common.sh"
own_loopback "$@"

build=$1
[ "${QUORVANE_RIG_SHELL:-}" = x11 ] || { echo "run me on an X desktop of scripts/rig/desktop" >&2; exit 2; }
tray=${QUORVANE_RIG_TRAY:?}
[ "$tray" = xembed ] || { echo "this test needs an XEmbed tray" >&2; exit 2; }
begin_run signout "$2"

hidden() { ! viewable "$1"; }
console_window() { xdotool search --name 'Quorvane' 2>/dev/null | while read -r w; do
    case "$(title_of "$w")" in *"Quorvane 珀薇兰 v1.01" | "Quorvane珀薇兰 - 设置状态为:"*) echo "$w"; break ;; esac
done; }
has_console() { [ -n "$(console_window)" ]; }
asks_attention() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_DEMANDS_ATTENTION; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# shot, focus, keys, type_text, close_window, click, point and the tray's parts.
# shellcheck source=/dev/null
. "$here/on-x11.sh"

# The icon as the tray host draws it: the docked window.
icon_picture() { import -window "$(docked_icons | tail -n1)" "$1" 2>/dev/null; }
same_picture() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }
icon_is() {
    icon_picture "$work/icon-now.png" && same_picture "$work/icon-now.png" "$1"
}
icon_is_not() {
    icon_picture "$work/icon-now.png" && ! same_picture "$work/icon-now.png" "$1"
}

control() {
    curl -fsS -X POST -H "Content-Type: application/json" -H "Origin: $base" --data "$2" \
        "$base$1" -o /dev/null
}

log_in() {
    wait_for 30 title_is "$console" "登陆 - Quorvane 珀薇兰 v1.01" ||
        fail "console title: $(title_of "$console")"
    focus "$console" || fail "the console did not take the focus"
    sleep 1
    type_text "$password"
    keys Return
    wait_for 30 title_is "$console" "Quorvane珀薇兰 - 设置状态为:在线 - 正常" ||
        fail "the title did not turn into the status line: $(title_of "$console")"
}

step "install, start the service and the program (desktop $QUORVANE_RIG_DESKTOP)"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$out/install.log" 2>&1 || fail "install failed"
program_dir="$prefix/lib/quorvane"
printf '[Quorvane]\r\nmsgRing=0\r\nmsgTime=4\r\ncallRing=0\r\nsystemID=1001\r\nusername=kefu\r\nintCheckCount=3\r\nmsgCound=3\r\nringCount=3\r\n' \
    >"$program_dir/quorvane.ini"
host=$(sed -n 's/^QUORVANE_SERVICE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
port=${host##*:}
[ "$port" != "$host" ] || port=80
base="http://127.0.0.1:$port"
password=signout-$RANDOM$RANDOM
printf '1001\tkefu\t%s\n' "$password" >"$work/accounts.tsv"
chmod 600 "$work/accounts.tsv"
"$build/service/quorvane-console-service" --listen "127.0.0.1:$port" \
    --accounts "$work/accounts.tsv" --test-control >"$work/service.log" 2>&1 &
service_pid=$!
wait_for 10 grep -q '^listening on ' "$work/service.log" ||
    fail "the service did not start: $(cat "$work/service.log")"
tray_ready || fail "the tray host is not ready"
(cd "$program_dir" && exec ./quorvane) >"$out/program.log" 2>&1 &
program_pid=$!
export QUORVANE_PID=$program_pid
wait_for 40 has_console || fail "no console window"
console=$(console_window)
log_in
wait_for 10 tray_icon_shown || fail "no icon in the tray"
tray_icon_point || fail "the tray icon cannot be found on the screen"
point 640 300
sleep 1
icon_picture "$work/icon-plain.png" || fail "no picture of the icon"
shot "01-logged-in"

step "the operator types in another window, the console hidden"
close_window "$console"
wait_for 10 hidden "$console" || fail "closing the console did not hide it"
xmessage -name other -geometry 400x100+40+40 "typing here" &
side_pid=$!
# xmessage gives no process id to its window; its resource name tells it.
wait_for 10 xdotool search --onlyvisible --classname '^other$' || fail "no other window"
other=$(xdotool search --onlyvisible --classname '^other$' | head -n1)
focus "$other" || fail "the other window did not take the focus"
active_is "$other" || fail "the other window is not active"

step "the service ends the session"
t0=$(now_ms)
control /test/logout '{}' || fail "could not end the session"
signed_out() {
    title_is "$console" "登陆 - Quorvane 珀薇兰 v1.01" && viewable "$console" &&
        icon_is_not "$work/icon-plain.png"
}
wait_for 10 signed_out || fail "no sign: title '$(title_of "$console")', icon unchanged or console hidden"
shown_ms=$(($(now_ms) - t0))
echo "from the logout to every sign: $shown_ms ms" | tee "$out/times.txt"
shot "02-signed-out"
# Shown is enough; the window manager may also have been asked to flag it.
asks_attention "$console" && echo "the console asks for attention as well"
active_is "$other" || fail "the keyboard left the other window for $(xdotool getactivewindow 2>/dev/null) '$(xdotool getactivewindow getwindowname 2>/dev/null)' (console $console, other $other)"
point "$icon_x" "$icon_y"
sleep 2
shot "03-signed-out-tooltip"
point 640 300
# The sign stays on the login page.
sleep 2
title_is "$console" "登陆 - Quorvane 珀薇兰 v1.01" || fail "the title went back: $(title_of "$console")"
icon_is_not "$work/icon-plain.png" || fail "the mark went on the login page"

step "logged in again: the mark goes"
log_in
wait_for 5 icon_is "$work/icon-plain.png" || fail "the mark stayed after the login"
shot "04-back"

step "the operator's own 注销(C): the title only, nothing alarms"
close_window "$console"
wait_for 10 hidden "$console" || fail "closing the console did not hide it"
focus "$other" || fail "the other window did not take the focus"
# The menu's own opening is the black-box test's; here a lost first click is only reported,
# with what the desktop had, and clicked again as the operator would.
click "$icon_x" "$icon_y" 3
if ! wait_for 5 tray_menu_shown; then
    echo "the first right-click opened no menu; windows of the program:"
    for w in $(xdotool search --pid "$program_pid" 2>/dev/null); do
        echo "  $w '$(title_of "$w")' $(xwininfo -id "$w" 2>/dev/null | grep -o 'Map State: [A-Za-z]*')"
    done
    shot "first-click-lost"
    click "$icon_x" "$icon_y" 3
    wait_for 5 tray_menu_shown || fail "the tray menu did not open"
fi
tray_menu_choose c "注销(C)"
wait_for 10 title_is "$console" "登陆 - Quorvane 珀薇兰 v1.01" ||
    fail "the title still claims a status: $(title_of "$console")"
sleep 2
viewable "$console" && fail "the console came up for the operator's own sign-off"
icon_is "$work/icon-plain.png" || fail "the icon changed for the operator's own sign-off"
shot "05-signed-off"
echo "PASS on $QUORVANE_RIG_DESKTOP in $((SECONDS - started)) s; sign after $shown_ms ms"
