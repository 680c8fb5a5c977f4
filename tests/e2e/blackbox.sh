#!/usr/bin/env bash
# The installed program as a person uses it, driven only from outside: X tools for the
# windows and the tray, HTTP for the visitor, the null sink's recording for the sounds.
# Runs on the test desktop (scripts/rig/desktop). Usage: blackbox.sh BUILD_DIR OUT_DIR
# OUT_DIR keeps the screenshots and recordings of the run.
set -uo pipefail

build=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d /tmp/quorvane-e2e.XXXXXX)
prefix="$work/prefix"
service_pid=
program_pid=
recorder_pid=

cleanup() {
    [ -n "$recorder_pid" ] && kill "$recorder_pid" 2>/dev/null
    [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() {
    echo "FAIL: $*" >&2
    shot "failure"
    exit 1
}
shot() { import -window root "$out/$1.png" 2>/dev/null; }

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

window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
console_window() { xdotool search --name 'Quorvane' 2>/dev/null | while read -r w; do
    title=$(xdotool getwindowname "$w" 2>/dev/null)
    case "$title" in *"Quorvane 珀薇兰 v1.01" | "Quorvane珀薇兰 - 设置状态为:"*) echo "$w"; break ;; esac
done; }
title_of() { xdotool getwindowname "$1" 2>/dev/null; }
title_is() { [ "$(title_of "$1")" = "$2" ]; }
# Keys go to the focused window: a key sent with --window to a window that goes away at the
# press never gets its release, stays held in the X server, and openbox then closes every
# window that appears.
press_in() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1
    xdotool key "$2"
}
close_window() { press_in "$1" alt+F4; }

# The program's windows docked in the tray host and shown there: its tray icon.
tray_icons() {
    local host w
    for host in $(xdotool search --class trayer 2>/dev/null); do
        xwininfo -tree -id "$host" 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' |
            while read -r w; do
                [ "$(xdotool getwindowpid "$w" 2>/dev/null)" = "$QUORVANE_PID" ] || continue
                xwininfo -id "$w" 2>/dev/null | grep -q 'IsViewable' && echo "$w"
            done
    done
}
tray_icon_count() { tray_icons | wc -l; }
export -f console_window title_of tray_icons tray_icon_count

start_recording() {
    parecord --latency-msec=20 -d nulls.monitor --file-format=wav "$1" &
    recorder_pid=$!
    sleep 0.3
}
stop_recording() {
    kill "$recorder_pid" 2>/dev/null
    wait "$recorder_pid" 2>/dev/null
    recorder_pid=
}
# Largest amplitude in the recording, from start to end seconds (whole file when omitted).
peak() {
    local file=$1
    shift
    sox "$file" -n ${1:+trim "$1" "$2"} stat 2>&1 | awk '/^Maximum amplitude/ {print $3}'
}
louder_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# ---------------------------------------------------------------- install and start
step "install into a program folder of its own"
cmake --install "$build" --prefix "$prefix" >"$out/install.log" 2>&1 || fail "install failed"
program_dir="$prefix/lib/quorvane"
[ -x "$program_dir/quorvane" ] && [ -f "$program_dir/ring/1.wav" ] &&
    [ -f "$program_dir/mp3/1.mp3" ] || fail "the program folder is incomplete"
grep -q "^Path=$program_dir\$" "$prefix/share/applications/quorvane.desktop" ||
    fail "the menu entry does not start in the program folder"
printf '[Quorvane]\r\nmsgRing=0\r\nmsgTime=4\r\ncallRing=0\r\nsystemID=1001\r\nusername=demo\r\nintCheckCount=3\r\nmsgCound=3\r\nringCount=3\r\n' \
    >"$program_dir/quorvane.ini"

host=$(sed -n 's/^QUORVANE_SERVICE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
port=${host##*:}
[ "$port" != "$host" ] || port=80
base="http://127.0.0.1:$port"

step "start the stand-in service on port $port"
password=e2e-$RANDOM$RANDOM
printf '1001\tdemo\t%s\n' "$password" >"$work/accounts.tsv"
chmod 600 "$work/accounts.tsv" # the service refuses one that others may write
"$build/service/quorvane-console-service" --listen "127.0.0.1:$port" \
    --accounts "$work/accounts.tsv" --test-control >"$work/service.log" 2>&1 &
service_pid=$!
wait_for 10 grep -q '^listening on ' "$work/service.log" ||
    fail "the service did not start: $(cat "$work/service.log")"

step "start the installed program from its folder"
# The check passes within a second on loopback: watch for its window from the start.
(
    for _ in $(seq 400); do
        if [ -n "$(window_named '^检测网络是否连通$')" ]; then
            shot "01-check-window"
            touch "$work/check-seen"
            break
        fi
        sleep 0.05
    done
) &
watcher_pid=$!
(cd "$program_dir" && exec ./quorvane) >"$out/program.log" 2>&1 &
program_pid=$!
export QUORVANE_PID=$program_pid

console=
wait_for 40 bash -c '[ -n "$(console_window)" ]' ||
    fail "no console window"
console=$(console_window)
wait "$watcher_pid"
[ -f "$work/check-seen" ] || fail "no network-check window"
wait_for 30 viewable "$console" || fail "the console is not shown"
wait_for 30 title_is "$console" "登陆 - Quorvane 珀薇兰 v1.01" ||
    fail "console title: $(title_of "$console")"
sleep 2
shot "02-login-page"

step "log in by typing into the page"
xdotool windowactivate --sync "$console" >/dev/null 2>&1
xdotool type --delay 40 "$password"
xdotool key Return
wait_for 30 title_is "$console" "Quorvane珀薇兰 - 设置状态为:在线 - 正常" ||
    fail "the title did not turn into the status line: $(title_of "$console")"
shot "03-logged-in"

# ---------------------------------------------------------------- tray
step "the tray icon is docked"
wait_for 10 bash -c '[ "$(tray_icon_count)" -ge 1 ]' ||
    fail "no icon in the tray host"
icon=$(tray_icons | tail -n1)
eval "$(xdotool getwindowgeometry --shell "$icon")"
icon_x=$((X + WIDTH / 2))
icon_y=$((Y + HEIGHT / 2))
xdotool mousemove "$icon_x" "$icon_y"
sleep 2
shot "04-tray-tooltip"

step "close the console: it hides; a left click on the icon brings it back"
close_window "$console"
wait_for 10 bash -c "! xwininfo -id $console | grep -q IsViewable" ||
    fail "closing the console did not hide it"
xdotool mousemove "$icon_x" "$icon_y" click 1
wait_for 10 viewable "$console" || fail "the tray click did not show the console"
sleep 1
shot "05-console-back"

# ---------------------------------------------------------------- alerts
visitor_cookies="$work/visitor.txt"
curl -fsS -c "$visitor_cookies" "$base/visitor?line=1001" -o /dev/null || fail "no visitor page"
visitor_post() {
    curl -fsS -b "$visitor_cookies" -c "$visitor_cookies" -X POST \
        -H "Content-Type: application/json" -H "Origin: $base" \
        -H "Sec-Fetch-Site: same-origin" --data "$2" "$base/visitor/api/$1?line=1001" -o /dev/null
}

step "a visitor message while the console is hidden: sound and popup"
close_window "$console"
wait_for 10 bash -c "! xwininfo -id $console | grep -q IsViewable" || fail "console not hidden"
start_recording "$out/message.wav"
visitor_post message '{"text":"您好，请问今天发货吗？"}' || fail "the visitor message was refused"
popup=
wait_for 10 bash -c '[ -n "$(xdotool search --onlyvisible --name "^Quorvane$" 2>/dev/null)" ]' ||
    fail "no popup"
popup=$(xdotool search --onlyvisible --name '^Quorvane$' | head -n1)
sleep 2.5
stop_recording
eval "$(xdotool getwindowgeometry --shell "$popup")"
screen_w=$(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1]}')
screen_h=$(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[2]}')
echo "popup at $X,$Y ${WIDTH}x$HEIGHT on ${screen_w}x$screen_h"
[ "$WIDTH" -eq 200 ] && [ "$HEIGHT" -eq 120 ] || fail "popup size ${WIDTH}x$HEIGHT"
[ $((screen_w - X - WIDTH)) -ge 10 ] && [ $((screen_w - X - WIDTH)) -le 16 ] &&
    [ $((screen_h - Y - HEIGHT)) -ge 8 ] && [ $((screen_h - Y - HEIGHT)) -le 12 ] ||
    fail "the popup does not rest at the bottom right: $X,$Y"
shot "06-popup-resting"
level=$(peak "$out/message.wav")
echo "message sound peak: $level"
louder_than "$level" 0.05 || fail "the message sound was not heard (peak $level)"

step "a visitor call rings again and again until it is answered, then silence"
start_recording "$out/call.wav"
visitor_post call '{}' || fail "the call was refused"
sleep 9
stop_recording
first=$(peak "$out/call.wav" 0 4)
later=$(peak "$out/call.wav" 5 4)
echo "call peaks: first 4 s $first, 5-9 s $later"
louder_than "$first" 0.05 && louder_than "$later" 0.05 || fail "the call did not ring on"
curl -fsS -X POST -H "Content-Type: application/json" -H "Origin: $base" \
    --data '{"line":1001,"s":3}' "$base/test/state" -o /dev/null || fail "could not answer"
wait_for 10 title_is "$console" "Quorvane珀薇兰 - 设置状态为:在线 - 呼叫已接通" ||
    fail "the answer did not reach the title: $(title_of "$console")"
sleep 1
start_recording "$out/after-answer.wav"
sleep 4
stop_recording
quiet=$(peak "$out/after-answer.wav")
echo "after the answer: peak $quiet"
louder_than "$quiet" 0.01 && fail "still ringing after the answer (peak $quiet)"

# ---------------------------------------------------------------- second start
step "a second start says so and ends; the first runs on"
(cd "$program_dir" && exec ./quorvane) >"$out/second.log" 2>&1 &
second_pid=$!
wait_for 20 window_named '^Quorvane珀薇兰 V1.01$' || fail "the second start showed no message"
box=$(window_named '^Quorvane珀薇兰 V1.01$')
shot "07-second-start"
press_in "$box" Return
wait_for 10 bash -c "! kill -0 $second_pid" || fail "the second start did not end"
wait "$second_pid"
kill -0 "$program_pid" || fail "the first instance ended too"

# ---------------------------------------------------------------- exit
step "exit from the tray menu with Yes"
icons_before=$(tray_icon_count)
xdotool mousemove "$icon_x" "$icon_y" click 3
sleep 1
shot "08-tray-menu"
xdotool key q
wait_for 10 window_named '^Quorvane珀薇兰 V1.01$' || fail "exit asked nothing"
box=$(window_named '^Quorvane珀薇兰 V1.01$')
shot "09-exit-question"
press_in "$box" Return
wait_for 10 bash -c "! kill -0 $program_pid" || fail "exit did not end the program"
wait "$program_pid"
program_pid=
wait_for 5 bash -c '[ "$(tray_icon_count)" -lt '"$icons_before"' ]' ||
    fail "the icon stayed in the tray"
shot "10-after-exit"
echo "PASS (screenshots and recordings in $out)"
