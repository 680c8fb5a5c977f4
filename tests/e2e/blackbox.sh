#!/usr/bin/env bash
# The installed program as a person uses it, driven only from outside: the desktop's own input
# and window facts for the windows and the tray, HTTP for the visitor, the null sink's
# recording for the sounds. Runs on a desktop of the rig (scripts/rig/desktop), whose kind of
# shell (x11 or gnome) and tray (xembed, sni or none) pick the small parts in on-x11.sh and
# on-gnome.sh. Usage: blackbox.sh BUILD_DIR OUT_DIR
# OUT_DIR keeps the screenshots and recordings of the run.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# step, fail, wait_for, viewable, title_of, title_is, menu_of; the run's folders and its end.
# shellcheck source=/dev/null
. "$here/common.sh"
own_loopback "$@"

build=$1
shell=${QUORVANE_RIG_SHELL:?run me on a desktop of scripts/rig/desktop}
tray=${QUORVANE_RIG_TRAY:?}
scale=${QUORVANE_RIG_SCALE:-1}
begin_run e2e "$2"
prefix="$work/prefix"

# Windows are X windows on every desktop of the rig (Xvfb, or Xwayland under GNOME): found
# by name with xdotool, their map state from the server.
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
console_window() { xdotool search --name 'Quorvane' 2>/dev/null | while read -r w; do
    title=$(xdotool getwindowname "$w" 2>/dev/null)
    case "$title" in *"Quorvane 珀薇兰 v1.01" | "Quorvane珀薇兰 - 设置状态为:"*) echo "$w"; break ;; esac
done; }
has_console() { [ -n "$(console_window)" ]; }
hidden() { ! shown "$1"; }
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! running "$1"; }
# Names the program owns on the session bus (its StatusNotifierItem is registered under one).
bus_names() { busctl --user list --no-legend 2>/dev/null | awk -v p="$QUORVANE_PID" '$2 == p {print $1}'; }
# Kept from when the item was first seen, so that it can be looked for after the program ended.
sni_names=
sni_registered() {
    local names=${sni_names:-$(bus_names)} items name
    [ -n "$names" ] || return 1
    items=$(busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null)
    for name in $names; do
        case "$items" in *"\"$name/"* | *"\"$name@"* | *"\"$name\""*)
            sni_names=$names
            return 0
            ;;
        esac
    done
    return 1
}
sni_gone() { ! sni_registered; }
# The entries of the menu the item exports (DBusMenu), in order: captions with the mnemonic
# as "_", "-" for a separator, "!" before a disabled entry; hidden entries left out.
# The program's item as the watcher has it: sets service and path.
sni_item() {
    local items name entry
    items=$(busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null)
    for name in $sni_names; do
        entry=$(grep -o "\"${name}[/@\"][^\"]*" <<<"$items" | head -n1 | tr -d '"')
        [ -n "$entry" ] && break
    done
    [ -n "$entry" ] || return 1
    # "service/path" (lxqt-panel), "service@/path" (AppIndicator) or "service".
    service=${entry%%[/@]*}
    path=${entry#"$service"}
    path=${path#@}
    [ -n "$path" ] || path=/StatusNotifierItem
}
# What a panel lists the item by: its Title, as gdbus prints it.
sni_title() {
    local service path
    sni_item || return 1
    gdbus call --session --dest "$service" --object-path "$path" \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title
}
sni_menu_entries() {
    local service path menu
    sni_item || return 1
    menu=$(busctl --user get-property "$service" "$path" org.kde.StatusNotifierItem Menu |
        sed -n 's/^o "\(.*\)"$/\1/p')
    echo "exported menu: ${menu:-none}" >&2
    [ -n "$menu" ] && [ "$menu" != /NO_DBUSMENU ] || return 1
    gdbus call --session --dest "$service" --object-path "$menu" \
        --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' | sed 's/<(/\n/g' | tail -n +2 |
        while read -r item; do
            case "$item" in *"'visible': <false>"*) continue ;; esac
            case "$item" in *"'type': <'separator'>"*) echo "-"; continue ;; esac
            case "$item" in *"'enabled': <false>"*) printf '!' ;; esac
            sed -n "s/.*'label': <'\([^']*\)'>.*/\1/p" <<<"$item"
        done | paste -sd' '
}
sni_menu_entries_ok() {
    local entries
    entries=$(sni_menu_entries)
    echo "exported entries: $entries"
    [ "$entries" = "上线(_U) 下线(_D) 注销(_C) - 显示对话窗口(_V) 隐藏对话窗口(_H) 设置(_S) - 关于(_A) 退出(_Q)" ]
}

start_recording() {
    parecord --latency-msec=20 -d nulls.monitor --file-format=wav "$1" &
    side_pid=$!
    sleep 0.3
}
stop_recording() {
    kill "$side_pid" 2>/dev/null
    wait "$side_pid" 2>/dev/null
    side_pid=
}
# Largest amplitude in the recording, from start to end seconds (whole file when omitted).
peak() {
    local file=$1
    shift
    sox "$file" -n ${1:+trim "$1" "$2"} stat 2>&1 | awk '/^Maximum amplitude/ {print $3}'
}
louder_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# The desktop's part: shot, window_geometry, frame_geometry, primary_geometry, shown, focus,
# keys, type_text, close_window, minimise, click, drag, point, restore, and for a tray: tray_ready, tray_icon_shown,
# tray_icon_point, tray_activate, tray_icon_gone, tray_menu_shown, tray_menu_choose.
# shellcheck source=/dev/null
. "$here/on-$shell.sh"

# Where there is no tray, the console carries the menu as its menu bar.
open_menu() {
    if [ "$tray" = none ]; then
        focus "$console"
        keys alt+s
    else
        click "$icon_x" "$icon_y" 3
    fi
}
menu_shown() {
    if [ "$tray" = none ]; then menu_of "$QUORVANE_PID" >/dev/null; else tray_menu_shown; fi
}
menu_closed() { ! menu_shown; }
# An entry by its mnemonic (the key) or, where the panel draws the menu, its caption.
menu_choose() {
    if [ "$tray" = none ]; then keys "$1"; else tray_menu_choose "$1" "$2"; fi
}

# ---------------------------------------------------------------- install and start
step "install into a program folder of its own (desktop $QUORVANE_RIG_DESKTOP)"
cmake --install "$build" --prefix "$prefix" >"$out/install.log" 2>&1 || fail "install failed"
program_dir="$prefix/lib/quorvane"
[ -x "$program_dir/quorvane" ] && [ -f "$program_dir/ring/1.wav" ] &&
    [ -f "$program_dir/mp3/1.mp3" ] || fail "the program folder is incomplete"
grep -q "^Path=$program_dir\$" "$prefix/share/applications/quorvane.desktop" ||
    fail "the menu entry does not start in the program folder"
printf '[Quorvane]\r\nmsgRing=0\r\nmsgTime=8\r\ncallRing=0\r\nsystemID=1001\r\nusername=kefu\r\nintCheckCount=3\r\nmsgCound=3\r\nringCount=3\r\n' \
    >"$program_dir/quorvane.ini"

host=$(sed -n 's/^QUORVANE_SERVICE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
port=${host##*:}
[ "$port" != "$host" ] || port=80
base="http://127.0.0.1:$port"

step "start the stand-in service on port $port"
password=e2e-$RANDOM$RANDOM
printf '1001\tkefu\t%s\n' "$password" >"$work/accounts.tsv"
chmod 600 "$work/accounts.tsv" # the service refuses one that others may write
"$build/service/quorvane-console-service" --listen "127.0.0.1:$port" \
    --accounts "$work/accounts.tsv" --test-control >"$work/service.log" 2>&1 &
service_pid=$!
wait_for 10 grep -q '^listening on ' "$work/service.log" ||
    fail "the service did not start: $(cat "$work/service.log")"
[ "$tray" = none ] || tray_ready || fail "the tray host is not ready"

step "start the installed program from its folder"
# The check passes within a second on loopback and its window may be up for a moment only,
# shorter than a search by name takes on a busy machine: the window manager's client list
# tells of each window it takes on as it happens.
(
    coproc spy { exec timeout 20 xprop -root -spy _NET_CLIENT_LIST 2>/dev/null; }
    while read -r line <&"${spy[0]}"; do
        for id in $(grep -o '0x[0-9a-f]*' <<<"$line"); do
            [ "$(title_of "$id")" = 检测网络是否连通 ] || continue
            touch "$work/check-seen"
            # Best effort: on GNOME the window is often gone before the compositor has drawn it.
            wait_for 1 viewable "$id"
            shot "01-check-window"
            # shellcheck disable=SC2154 # set by coproc
            kill "$spy_PID" 2>/dev/null
            exit 0
        done
    done
) &
watcher_pid=$!
(cd "$program_dir" && exec ./quorvane) >"$out/program.log" 2>&1 &
program_pid=$!
export QUORVANE_PID=$program_pid

console=
wait_for 40 has_console || fail "no console window"
console=$(console_window)
wait "$watcher_pid"
[ -f "$work/check-seen" ] || fail "no network-check window"
wait_for 30 viewable "$console" || fail "the console is not shown"
wait_for 30 title_is "$console" "登陆 - Quorvane 珀薇兰 v1.01" ||
    fail "console title: $(title_of "$console")"
sleep 2
shot "02-login-page"

step "log in by typing into the page"
focus "$console" || fail "the console did not take the focus"
type_text "$password"
keys Return
wait_for 30 title_is "$console" "Quorvane珀薇兰 - 设置状态为:在线 - 正常" ||
    fail "the title did not turn into the status line: $(title_of "$console")"
window_geometry "$console" && echo "console at $X,$Y ${WIDTH}x$HEIGHT"
shot "03-logged-in"

step "the page keeps its room: the reply row's 发送 button whole inside the console"
# The client area as the X server has it (Xwayland's root is the screen under GNOME), and the
# lowest pixel of the page's blue buttons in it: the 发送 button's bottom edge.
client=$(xwininfo -id "$console" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print x, y, w, h}')
read -r cx cy cw ch <<<"$client"
shot "03b-page-area"
# The box around the page's blue buttons in shot $1, inside the console's client area.
blue_box() {
    convert "$out/$1.png" -crop "${cw}x$ch+$cx+$cy" +repage -fuzz 4% \
        -fill black +opaque '#2b6cb0' -fill white -opaque '#2b6cb0' -format '%@' info: 2>/dev/null
}
lowest=$(blue_box 03b-page-area)
IFS='x+' read -r _ bh _ by <<<"$lowest"
[ -n "$bh" ] || fail "no blue button in the console's page"
room=$((ch - by - bh))
echo "client area ${cw}x$ch at $cx,$cy; the 发送 button ends $room px above its bottom"
[ "$room" -ge $((2 * scale)) ] || fail "the page's reply row is cut at the console's bottom ($room px)"

# ---------------------------------------------------------------- tray
if [ "$tray" != none ]; then
    step "the tray icon is shown ($tray)"
    wait_for 10 tray_icon_shown || fail "no icon in the tray"
    tray_icon_point || fail "the tray icon cannot be found on the screen"
    echo "tray icon at $icon_x,$icon_y"
    point "$icon_x" "$icon_y"
    sleep 2
    shot "04-tray-tooltip"

    step "close the console: it hides; a left click on the icon brings it back"
    close_window "$console"
    wait_for 10 hidden "$console" || fail "closing the console did not hide it"
    tray_activate
    wait_for 10 shown "$console" || fail "the tray click did not show the console"
else
    step "no tray: closing the console minimises it; the desktop brings it back"
    close_window "$console"
    wait_for 10 hidden "$console" || fail "closing the console did not minimise it"
    running "$program_pid" || fail "closing the console ended the program"
    restore "$console"
    wait_for 10 shown "$console" || fail "the console did not come back"
fi
sleep 1
window_geometry "$console" && echo "console at $X,$Y ${WIDTH}x$HEIGHT"
shot "05-console-back"

# ---------------------------------------------------------------- the console's place
# Where the frame is, as the window manager has it; held against the place the operator gave.
frame_is() {
    frame_geometry "$console" || return 1
    place="$X,$Y ${WIDTH}x$HEIGHT"
    [ "${X#-}" = "$X" ] && [ "${Y#-}" = "$Y" ] || return 1
    [ $((X - want_x)) -ge -1 ] && [ $((X - want_x)) -le 1 ] &&
        [ $((Y - want_y)) -ge -1 ] && [ $((Y - want_y)) -le 1 ] &&
        [ "$WIDTH" -eq "$want_w" ] && [ "$HEIGHT" -eq "$want_h" ]
}
# A console shown again has its page drawn, not an empty window.
page_drawn() {
    read -r cx cy cw ch <<<"$(xwininfo -id "$console" | awk '/Absolute upper-left X/ {x=$4}
        /Absolute upper-left Y/ {y=$4} /^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print x, y, w, h}')"
    shot page-shown
    case "$(blue_box page-shown)" in "" | 0x0*) return 1 ;; esac
}
# The frame must come back there at once and stay, not arrive there after a passing place.
kept_place() {
    local what=$1 n
    wait_for 10 shown "$console" || fail "$what: the console did not come back"
    for n in 1 2 3; do
        frame_is || fail "$what: the frame is at $place, the operator left it at $want_x,$want_y ${want_w}x$want_h"
        sleep 0.15
    done
    wait_for 5 page_drawn || fail "$what: the console came back without its page drawn"
    echo "$what: frame at $place"
}

step "the operator moves the console; 20 hides and shows and 5 minimisings keep it there"
# Without a tray, hiding is minimising: by the close request and by the menu bar's entry.
focus "$console"
frame_geometry "$console" || fail "the console's frame is not known"
echo "frame at $X,$Y ${WIDTH}x$HEIGHT before the move"
want_w=$WIDTH want_h=$HEIGHT
want_x=$((X - 150 * scale)) want_y=$((Y + 60 * scale))
grip_y=$((Y + ${FRAME_TOP:-16} / 2))
drag $((X + WIDTH / 2)) "$grip_y" $((X + WIDTH / 2 - 150 * scale)) $((grip_y + 60 * scale))
wait_for 5 frame_is || fail "the drag did not move the console: frame at $place"
echo "moved: frame at $place"
for ((cycle = 1; cycle <= 20; cycle++)); do
    if [ "$tray" = none ] && ((cycle % 2 == 0)); then
        # Without a tray the menu bar's hide entry puts the console down to the taskbar.
        open_menu
        wait_for 5 menu_shown || fail "hide $cycle: the menu bar did not open"
        menu_choose h "隐藏对话窗口(H)"
    else
        close_window "$console"
    fi
    wait_for 10 hidden "$console" || fail "hide $cycle: the console stayed"
    running "$program_pid" || fail "hide $cycle: the program ended"
    if [ "$tray" = none ]; then restore "$console"; else tray_activate; fi
    kept_place "show $cycle"
done
for ((cycle = 1; cycle <= 5; cycle++)); do
    if ! minimise "$console"; then
        # GNOME keeps to the window's functions: with a tray the console offers no minimising.
        kept_place "minimise $cycle: not offered"
        continue
    fi
    wait_for 10 hidden "$console" || fail "minimise $cycle: the console stayed"
    if [ "$tray" = none ]; then restore "$console"; else tray_activate; fi
    kept_place "restore $cycle"
done
shot "05b-console-kept"

# ---------------------------------------------------------------- alerts
visitor_cookies="$work/visitor.txt"
curl -fsS -c "$visitor_cookies" "$base/visitor?line=1001" -o /dev/null || fail "no visitor page"
visitor_post() {
    curl -fsS -b "$visitor_cookies" -c "$visitor_cookies" -X POST \
        -H "Content-Type: application/json" -H "Origin: $base" \
        -H "Sec-Fetch-Site: same-origin" --data "$2" "$base/visitor/api/$1?line=1001" -o /dev/null
}
popup_window() { xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null | head -n1; }
has_popup() { [ -n "$(popup_window)" ]; }

step "a visitor message while another window covers the console: raised, or marked and shown so"
frame_geometry "$console" || fail "the console's frame is not known"
xmessage -geometry "$((WIDTH + 40))x$((HEIGHT + 40))+$((X - 20))+$((Y - 20))" -title cover \
    "另一个程序的窗口" >/dev/null 2>&1 &
cover_pid=$!
wait_for 10 window_named '^cover$' || fail "no covering window"
cover=$(window_named '^cover$')
focus "$cover" || fail "the covering window did not take the focus"
attention "$console" "$cover" && [ "$ABOVE" = 0 ] || fail "the console is not under the covering window"
visitor_post message '{"text":"在吗？"}' || fail "the visitor message was refused"
seen() { attention "$console" "$cover" && { [ "$ABOVE" = 1 ] || [ "$NOTICED" = 1 ]; }; }
wait_for 10 seen || fail "the console was neither raised nor marked (above $ABOVE, marked $MARKED, noticed $NOTICED)"
sleep 0.5
attention "$console" "$cover"
echo "console above the cover: $ABOVE; marked: $MARKED; the desktop shows the mark: $NOTICED"
[ "$ABOVE" = 1 ] || [ "$NOTICED" = 1 ] || fail "the console's mark went away"
[ "$(xdotool getactivewindow 2>/dev/null)" = "$cover" ] || [ "$shell" = gnome ] ||
    fail "the message took the keyboard from the covering window"
shot "05c-message-over-cover"
kill "$cover_pid" 2>/dev/null
wait "$cover_pid" 2>/dev/null

step "the page asks in a dialog while the operator types in another program: the keys stay there"
"$build/tests/e2e/typing_target" 记事本 >"$work/typed.txt" 2>/dev/null &
typing_pid=$!
wait_for 10 window_named '^记事本$' || fail "no window to type in"
typing=$(window_named '^记事本$')
focus "$typing" || fail "the window to type in did not take the focus"
page_dialog() { xdotool search --all --onlyvisible --pid "$program_pid" --name '^Quorvane珀薇兰 V' 2>/dev/null | head -n1; }
curl -fsS -X POST -H "Content-Type: application/json" -H "Origin: $base" \
    --data '{"line":1001,"do":"ask"}' "$base/test/page" -o /dev/null || fail "the page's dialog was refused"
wait_for 15 page_dialog || fail "the page did not ask"
dialog=$(page_dialog)
shot "05d-page-asks-while-typing"
type_text "secret-42"
keys Return
typed_all() { grep -qx 'secret-42' "$work/typed.txt"; }
wait_for 5 typed_all || fail "the keys for the other program did not all reach it: '$(cat "$work/typed.txt")'"
viewable "$dialog" || fail "the page's dialog went without an answer"
# The operator answers the page in their own time: click into its dialog, Esc.
focus "$dialog" || fail "the page's dialog did not take the keyboard when asked"
keys Escape
no_page_dialog() { ! viewable "$dialog"; }
wait_for 5 no_page_dialog || fail "Esc did not close the page's dialog"
kill "$typing_pid" 2>/dev/null
wait "$typing_pid" 2>/dev/null

step "a visitor message while the console is hidden: sound and popup"
close_window "$console"
wait_for 10 hidden "$console" || fail "console not hidden"
start_recording "$out/message.wav"
visitor_post message '{"text":"您好，请问今天发货吗？"}' || fail "the visitor message was refused"
wait_for 10 has_popup || fail "no popup"
popup=$(popup_window)
sleep 2.5
stop_recording
window_geometry "$popup" || fail "the popup is not on the screen"
primary_geometry || fail "no primary screen"
echo "popup at $X,$Y ${WIDTH}x$HEIGHT; primary screen at $PX,$PY ${PW}x$PH; scale $scale"
[ "$WIDTH" -eq $((200 * scale)) ] && [ "$HEIGHT" -eq $((120 * scale)) ] ||
    fail "popup size ${WIDTH}x$HEIGHT at scale $scale"
right=$((PX + PW - X - WIDTH))
bottom=$((PY + PH - Y - HEIGHT))
[ "$right" -ge $((10 * scale)) ] && [ "$right" -le $((16 * scale)) ] &&
    [ "$bottom" -ge $((8 * scale)) ] && [ "$bottom" -le $((12 * scale)) ] ||
    fail "the popup does not rest at the bottom right of the primary screen: $X,$Y"
resting_at="${WIDTH}x${HEIGHT}+${X}+${Y}"
shot "06-popup-resting"
level=$(peak "$out/message.wav")
echo "message sound peak: $level"
louder_than "$level" 0.05 || fail "the message sound was not heard (peak $level)"

step "two quick messages while the popup is up: it shows the newer one at once"
no_popup() { ! has_popup; }
# Whether the popup is where it rests (a slide stalled under load can stand still a while).
popup_at_rest() {
    popup=$(popup_window)
    [ -n "$popup" ] && window_geometry "$popup" &&
        [ "${WIDTH}x${HEIGHT}+${X}+${Y}" = "$resting_at" ]
}
# A screenshot of the popup at rest, cut to it, as NAME.png; fails when it was not at rest
# just before and just after.
popup_shot() {
    popup_at_rest || return 1
    shot "$1-screen"
    popup_at_rest || return 1
    convert "$out/$1-screen.png" -crop "$resting_at" +repage "$out/$1.png"
}
wait_for 20 no_popup || fail "the popup did not leave"
visitor_post message '{"text":"第一条：请问在吗"}' || fail "the first of two messages was refused"
wait_for 10 has_popup || fail "no popup for the first of two messages"
deadline=$((SECONDS + 10))
until popup_shot popup-first; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the popup did not rest for a picture of the first message"
    sleep 0.2
done
visitor_post message '{"text":"第二条：我想订三件，地址稍后发您，谢谢"}' ||
    fail "the second of two messages was refused"
# The newer text shows on the popup at rest: at once, or, had it begun to leave, once it is
# back. A popup that kept the first text and went away never passes.
newer_shown() {
    popup_shot popup-second || return 1
    changed=$(compare -metric AE "$out/popup-first.png" "$out/popup-second.png" null: 2>&1 || true)
    changed=${changed%% *}
    [ "${changed%.*}" -gt 40 ] 2>/dev/null
}
deadline=$((SECONDS + 12))
until newer_shown; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the popup did not show the second message (${changed:-no} pixels changed; the console: $(title_of "$console"); the page holds: $(curl -fsS "$base/test/state?line=1001" 2>&1 | head -c 600))"
    sleep 0.2
done
echo "popup pixels changed by the second message: $changed"

step "a visitor call rings again and again until it is answered, then silence"
start_recording "$out/call.wav"
visitor_post call '{}' || fail "the call was refused"
sleep 9
stop_recording
first=$(peak "$out/call.wav" 0 4)
later=$(peak "$out/call.wav" 5 4)
echo "call peaks: first 4 s $first, 5-9 s $later"
louder_than "$first" 0.05 && louder_than "$later" 0.05 || fail "the call did not ring on"
if [ "$tray" = none ]; then
    # No tray to mark the call: the desktop's own notification says who is calling.
    call_notice() { rig "notices()" | grep -q '|访客来电|访客 [0-9]* 正在呼叫您'; }
    wait_for 10 call_notice || fail "no notification of the call: $(rig 'notices()')"
    shot "06d-call-notice"
fi
# What the page holds next, set through the stand-in's test control.
page_state() {
    curl -fsS -X POST -H "Content-Type: application/json" -H "Origin: $base" \
        --data "$1" "$base/test/state" -o /dev/null
}
# Records SECONDS of the sink and fails if the ring is still heard after WHAT.
silent_after() {
    local what=$1 seconds=$2 quiet
    sleep 1
    start_recording "$out/after-$what.wav"
    sleep "$seconds"
    stop_recording
    quiet=$(peak "$out/after-$what.wav")
    echo "after the $what: peak $quiet"
    ! louder_than "$quiet" 0.01 || fail "still ringing after the $what (peak $quiet)"
}
page_state '{"line":1001,"s":3}' || fail "could not answer"
wait_for 10 title_is "$console" "Quorvane珀薇兰 - 设置状态为:在线 - 呼叫已接通" ||
    fail "the answer did not reach the title: $(title_of "$console")"
silent_after answer 4
if [ "$tray" = none ]; then
    no_call_notice() { ! call_notice; }
    wait_for 10 no_call_notice || fail "the call's notification stayed after the answer"
fi

step "a call declined on the page stops ringing at once"
caller_cookies="$work/caller.txt"
curl -fsS -c "$caller_cookies" "$base/visitor?line=1001" -o /dev/null || fail "no page for a second caller"
curl -fsS -b "$caller_cookies" -c "$caller_cookies" -X POST -H "Content-Type: application/json" \
    -H "Origin: $base" -H "Sec-Fetch-Site: same-origin" --data '{}' \
    "$base/visitor/api/call?line=1001" -o /dev/null || fail "the second call was refused"
wait_for 10 title_is "$console" "Quorvane珀薇兰 - 设置状态为:在线 - 有客户呼叫" ||
    fail "the second call did not reach the title: $(title_of "$console")"
start_recording "$out/second-call.wav"
sleep 3
stop_recording
ringing=$(peak "$out/second-call.wav")
louder_than "$ringing" 0.05 || fail "the second call did not ring (peak $ringing)"
# What the page holds once its 拒接 is pressed: no alert, no text.
page_state '{"line":1001,"s":0,"m":""}' || fail "could not decline"
wait_for 10 title_is "$console" "Quorvane珀薇兰 - 设置状态为:在线 - 正常" ||
    fail "the decline did not reach the title: $(title_of "$console")"
# The ring repeats every 2.5 s: 6 s would hear it twice.
silent_after decline 6

# ---------------------------------------------------------------- second start
step "a second start says so and ends; the first runs on"
(cd "$program_dir" && exec ./quorvane) >"$out/second.log" 2>&1 &
second_pid=$!
wait_for 20 window_named '^Quorvane珀薇兰 V1.01$' || fail "the second start showed no message"
box=$(window_named '^Quorvane珀薇兰 V1.01$')
sleep 0.5
shot "07-second-start"
focus "$box"
keys Return
wait_for 10 ended "$second_pid" || fail "the second start did not end"
wait "$second_pid"
running "$program_pid" || fail "the first instance ended too"

# ---------------------------------------------------------------- the menu
settings_dialog() { window_named '^设置 - Quorvane 珀薇兰 v1.01$'; }
has_settings_dialog() { [ -n "$(settings_dialog)" ]; }
no_settings_dialog() { ! has_settings_dialog; }
where=$([ "$tray" = none ] && echo "menu bar" || echo "tray menu")

step "the $where opens; 设置(S) shows the settings dialog; Esc closes it"
open_menu
wait_for 5 menu_shown || fail "the $where did not open"
sleep 0.5
shot "08-menu"
[ "$tray" = sni ] && { sni_menu_entries_ok || fail "the exported menu is not the program's"; }
if [ "$tray" = sni ]; then
    title=$(sni_title)
    echo "the item's title: $title"
    [ "$title" = "(<'Quorvane珀薇兰'>,)" ] || fail "the tray item is not listed by the program's name"
fi
menu_choose s "设置(S)"
wait_for 10 has_settings_dialog || fail "设置(S) showed no settings dialog"
dialog=$(settings_dialog)
sleep 1
shot "09-settings"
focus "$dialog"
keys Escape
wait_for 10 no_settings_dialog || fail "Esc did not close the settings dialog"
running "$program_pid" || fail "the program ended with the dialog"

step "right after the dialog, the $where opens again"
open_menu
wait_for 5 menu_shown || fail "after the settings dialog, the $where did not open again"
sleep 0.5
shot "10-menu-again"
keys Escape
wait_for 5 menu_closed || fail "Esc did not close the $where"

if [ "$tray" != none ]; then
    step "after the menu, a left click on the icon still brings the closed console back"
    close_window "$console"
    wait_for 10 hidden "$console" || fail "closing the console did not hide it"
    tray_activate
    wait_for 10 shown "$console" || fail "after the menu, the tray click did not show the console"
fi

step "the $where once more: 退出(Q) asks; Yes ends the program"
open_menu
wait_for 5 menu_shown || fail "the $where did not open for the exit"
menu_choose q "退出(Q)"
wait_for 10 window_named '^Quorvane珀薇兰 V1.01$' || fail "exit asked nothing"
box=$(window_named '^Quorvane珀薇兰 V1.01$')
sleep 0.5
shot "11-exit-question"
focus "$box"
keys Return
wait_for 10 ended "$program_pid" || fail "exit did not end the program"
wait "$program_pid"
program_pid=
if [ "$tray" != none ]; then
    wait_for 5 tray_icon_gone || fail "the icon stayed in the tray"
fi
shot "12-after-exit"
echo "PASS on $QUORVANE_RIG_DESKTOP in $((SECONDS - started)) s (screenshots and recordings in $out)"
