#!/usr/bin/env bash
# A blind operator's day with a real screen reader: Debian's Orca on the desktop's
# accessibility bus, speaking Mandarin (through speech-dispatcher to the null sink), every
# spoken string read from its debug log. Keyboard only (XTEST), from the start to the exit:
# the login's result, a message and a call while another program has the keyboard, the hidden
# console brought back by starting the program again, the call answered, the reply target,
# offline and online, the settings fields and their values, save, about and exit. Runs on an
# X11 desktop of the rig started with QUORVANE_RIG_A11Y=1. Exits 77 (a skip) with the reason
# where Orca cannot run. Usage: orca.sh BUILD_DIR OUT_DIR
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=/dev/null
. "$here/common.sh"
own_loopback "$@"

build=$1
skip() {
    echo "SKIP: $*" >&2
    exit 77
}
[ "${QUORVANE_RIG_SHELL:-}" = x11 ] || { echo "run me on an X11 desktop of scripts/rig/desktop" >&2; exit 2; }
busctl --user get-property org.a11y.Bus /org/a11y/bus org.a11y.Status ScreenReaderEnabled \
    2>/dev/null | grep -q true || { echo "no reader's accessibility bus: QUORVANE_RIG_A11Y=1" >&2; exit 2; }
command -v orca >/dev/null || skip "Orca is not installed (scripts/install-deps installs it)"
command -v xmessage >/dev/null || skip "no xmessage to hold the keyboard (x11-utils)"
# Orca speaks Chinese role names only in a Chinese locale; it is made once, into the build.
locales="$build/orca-locale"
if [ ! -d "$locales/zh_CN.UTF-8" ]; then
    mkdir -p "$locales"
    localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" >/dev/null 2>&1 ||
        skip "the zh_CN.UTF-8 locale cannot be made here (localedef, locales data)"
fi

begin_run orca "$2"
prefix="$work/prefix"
orca_log="$out/orca-debug.log"
: >"$orca_log"
spoken="$out/spoken.txt"
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
hidden() { ! shown "$1"; }
# shellcheck source=/dev/null
. "$here/on-x11.sh"

orca_pid=
stop_orca() {
    [ -n "$orca_pid" ] && kill "$orca_pid" 2>/dev/null
    orca_pid=
}
trap 'stop_orca; end_run' EXIT

# What Orca said since the step began, one utterance a line.
mark=1
mark_now() { mark=$(($(wc -l <"$orca_log") + 1)); }
said() {
    tail -n +"$mark" "$orca_log" | grep -a "SPEECH OUTPUT: '" |
        sed -E "s/^[0-9:.]+ - SPEECH OUTPUT: '(.*)'( ?\{.*)?$/\1/"
}
said_has() { said | grep -qF -- "$1"; }
# An utterance of its own, whole: a title spoken with the window holds the same words.
said_line() { said | grep -qxF -- "$1"; }
# Waits up to $1 seconds for Orca to say $2.
hear() {
    wait_for "$1" said_has "$2" ||
        fail "Orca did not say \"$2\" $3; it said: $(said | tail -n 12 | tr '\n' '|')"
}
# Waits up to $1 seconds for Orca to say $2 as an utterance of its own.
hear_line() {
    wait_for "$1" said_line "$2" ||
        fail "Orca did not say \"$2\" $3; it said: $(said | tail -n 12 | tr '\n' '|')"
}
# Each step's speech goes to spoken.txt under its name.
step_said() { { echo "== $1"; said; } >>"$spoken"; }
say_step() {
    [ -n "${current:-}" ] && step_said "$current"
    current=$1
    step "$1"
    mark_now
}
# Alt+S opens the management menu; Orca says nothing of it until Down reaches its first entry.
open_menu() {
    keys alt+s
    sleep 0.5
    keys Down
}
# Presses Tab until Orca says $1, at most $2 times.
tab_to() {
    local tries # wait_for counts in n
    for ((tries = 0; tries < $2; tries++)); do
        keys Tab
        wait_for 2 said_has "$1" && return 0
    done
    return 1
}

say_step "Orca starts on the accessibility bus and speaks"
: >"$orca_log"
LOCPATH="$locales" LANG=zh_CN.UTF-8 LANGUAGE=zh_CN /usr/bin/python3 "$here/orca_run.py" \
    "$orca_log" >"$out/orca.out" 2>&1 &
orca_pid=$!
wait_for 30 said_has "屏幕阅读器启用" ||
    skip "Orca started but spoke nothing within 30 s (see $out/orca.out)"

say_step "install; start the service and the program (desktop $QUORVANE_RIG_DESKTOP)"
cmake --install "$build" --prefix "$prefix" >"$out/install.log" 2>&1 || fail "install failed"
program_dir="$prefix/lib/quorvane"
printf '[Quorvane]\r\nmsgRing=0\r\nmsgTime=5\r\ncallRing=0\r\nsystemID=1001\r\nusername=kefu\r\nintCheckCount=3\r\nmsgCound=3\r\nringCount=3\r\n' \
    >"$program_dir/quorvane.ini"
host=$(sed -n 's/^QUORVANE_SERVICE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
port=${host##*:}
[ "$port" != "$host" ] || port=80
base="http://127.0.0.1:$port"
password=orca-$RANDOM$RANDOM
printf '1001\tkefu\t%s\n' "$password" >"$work/accounts.tsv"
chmod 600 "$work/accounts.tsv"
"$build/service/quorvane-console-service" --listen "127.0.0.1:$port" \
    --accounts "$work/accounts.tsv" --test-control >"$work/service.log" 2>&1 &
service_pid=$!
wait_for 10 grep -q '^listening on ' "$work/service.log" || fail "the service did not start"
start_program() { (cd "$program_dir" && LANG=C.UTF-8 exec ./quorvane) >>"$out/program-$1.log" 2>&1 & }
start_program first
program_pid=$!
console_window() { window_named ' - Quorvane 珀薇兰 v1.01$'; }
wait_for 40 console_window || fail "no console window"
console=$(console_window)
wait_for 30 title_is "$console" "登陆 - Quorvane 珀薇兰 v1.01" || fail "no login page"
hear 20 "登陆 - Quorvane 珀薇兰 v1.01" "for the console with the login page"

say_step "a wrong password: the refusal is spoken"
focus "$console" || fail "the console did not take the focus"
# The page puts the caret into its empty password field itself, which Orca does not say: the
# engine reports the caret before the focus (see the README). The operator types.
sleep 1
type_text "wrong-$password"
keys Return
hear 15 "登录未成功" "after a refused login"

say_step "the right password: the login's result is spoken"
sleep 1
type_text "$password"
keys Return
wait_for 30 title_is "$console" "Quorvane珀薇兰 - 设置状态为:在线 - 正常" || fail "login failed"
hear_line 10 "登录成功，设置状态为:在线." "after the login"

visitor_cookies="$work/visitor.txt"
curl -fsS -c "$visitor_cookies" "$base/visitor?line=1001" -o /dev/null || fail "no visitor page"
visitor_post() {
    curl -fsS -b "$visitor_cookies" -c "$visitor_cookies" -X POST \
        -H "Content-Type: application/json" -H "Origin: $base" \
        -H "Sec-Fetch-Site: same-origin" --data "$2" "$base/visitor/api/$1?line=1001" -o /dev/null
}
# Not on the accessibility bus (Xt): Orca is silent there, as in many a program.
xmessage -name other -title "other program" "typing here" &
side_pid=$!
other() { window_named '^other program$'; }
wait_for 10 other || fail "no other program's window"

say_step "a message while another program has the keyboard"
focus "$(other)"
visitor_post message '{"text":"第一条消息：在吗？"}' || fail "the visitor message was refused"
hear 10 "第一条消息：在吗？" "for a message while another program has the keyboard"
said | grep -qF "信息提示：" || fail "the message was not said as 信息提示： ($(said | tr '\n' '|'))"
[ "$(xdotool getactivewindow)" = "$(other)" ] || fail "the message took the keyboard"

focus "$console"

say_step "offline, then online: the new status is spoken"
open_menu
hear 5 "上线(U)" "for the menu"
keys d
hear_line 10 "设置状态为:离线." "after 下线"
open_menu
hear 5 "上线(U)" "for the menu again"
keys u
hear_line 10 "设置状态为:在线." "after 上线"

say_step "the settings dialog: fields and their values"
open_menu
hear 5 "上线(U)" "for the menu"
keys s
settings_dialog() { window_named '^设置 - Quorvane 珀薇兰 v1.01$'; }
wait_for 10 settings_dialog || fail "no settings dialog"
hear 10 "设置 - Quorvane 珀薇兰 v1.01" "for the settings dialog"
hear 5 "1001" "for the system ID's value"
tab_to "呼叫铃声:" 12 || fail "Tab did not reach 呼叫铃声: $(said | tail -n 20 | tr '\n' '|')"
entry=$(said | grep -A1 -F "呼叫铃声:" | tail -n1)
[ -n "$entry" ] && [ "$entry" != "呼叫铃声: 组合框." ] || fail "呼叫铃声 without its entry: $(said | tr '\n' '|')"
mark_now
keys Down
wait_for 5 said_has "mp3/" || wait_for 1 said_has "ring/" ||
    fail "Down on 呼叫铃声 said no entry: $(said | tr '\n' '|')"
keys Up

say_step "save"
keys alt+s
hear 10 "修改配置成功,请重新启动程序" "for the save"
hear 2 "信息：Quorvane珀薇兰 V1.01" "for the saved box as information"
keys Return
# The dialog stays after a save; Esc closes it.
hear 5 "设置 - Quorvane 珀薇兰 v1.01" "for the settings dialog after the box"
keys Escape
no_dialog() { [ -z "$(settings_dialog)" ]; }
wait_for 10 no_dialog || fail "Esc did not close the settings dialog"

say_step "about"
open_menu
hear 5 "上线(U)" "for the menu"
keys a
hear 10 "服务端独立登陆软件" "for the about box"
hear 2 "信息：" "for the about box as information"
keys Return

say_step "the console hidden by Alt+F4; a call while another program has the keyboard"
focus "$console"
keys alt+F4
wait_for 10 hidden "$console" || fail "the console did not hide"
focus "$(other)"
visitor_post call '{}' || fail "the call was refused"
hear 10 "正在呼叫您" "for a call"
hear 5 "再次启动本程序可打开对话窗口接听" "for the way to the console"
[ "$(xdotool getactivewindow)" = "$(other)" ] || fail "the call took the keyboard"

say_step "the program started again: its box, then the console with the keyboard"
start_program second
hear 20 "信息：Quorvane珀薇兰 V1.01" "for the second start's box"
hear 5 "程序已经启动,请不要重复启动" "for the second start's text"
keys Return
wait_for 10 shown "$console" || fail "the console did not come back"
console_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$console" ]; }
wait_for 10 console_active || fail "the console came back without the keyboard"
hear 10 "Quorvane珀薇兰 - 设置状态为:在线" "for the console brought back"

say_step "the call answered from the page by keyboard"
tab_to "接听" 25 || fail "Tab did not reach 接听: $(said | tail -n 20 | tr '\n' '|')"
keys Return
wait_for 10 title_is "$console" "Quorvane珀薇兰 - 设置状态为:在线 - 呼叫已接通" ||
    fail "the call was not answered: $(title_of "$console")"
hear_line 10 "设置状态为:在线，呼叫已接通." "for the answered call"

say_step "the reply target"
tab_to "回复对象" 25 || fail "Tab did not reach 回复对象: $(said | tail -n 20 | tr '\n' '|')"
keys Down
sleep 1.5
keys Up
sleep 1.5
# On to the reply box: the page's own list closes any menu that opens over it.
keys Tab
sleep 1

say_step "exit"
# After the console was hidden and shown again, the menu that Alt+S opens closes at once while
# Orca runs (it stays without Orca, and before the console was hidden).
open_menu
hear 5 "上线(U)" "for the menu"
keys q
hear 10 "您确认要退出吗" "for the exit question"
hear 2 "询问：Quorvane珀薇兰 V1.01" "for the exit box as a question"
said | grep -qF "警告" && fail "the question was said as a warning: $(said | tr '\n' '|')"
keys Return
wait_for 15 bash -c "! kill -0 $program_pid" || fail "the program did not end"
step_said "$current"
current=
stop_orca

echo "PASS on $QUORVANE_RIG_DESKTOP in $((SECONDS - started)) s (speech in $spoken, Orca's log in $orca_log)"
