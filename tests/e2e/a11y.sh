#!/usr/bin/env bash
# The installed program as a screen reader finds it on the accessibility bus (AT-SPI, read
# with pyatspi): the console page's text, the announcement of a visitor message on the
# console and in the popup, the settings dialog reached from the console by keyboard, and a
# message box. Runs on a desktop of the rig started with QUORVANE_RIG_A11Y=1, with the X11
# parts of on-x11.sh. Usage: a11y.sh BUILD_DIR OUT_DIR
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# step, fail, wait_for, viewable, title_of, title_is, menu_of; the run's folders and its end.
# shellcheck source=/dev/null
. "$here/common.sh"
own_loopback "$@"

build=$1
[ "${QUORVANE_RIG_SHELL:-}" = x11 ] || { echo "run me on an X11 desktop of scripts/rig/desktop" >&2; exit 2; }
busctl --user get-property org.a11y.Bus /org/a11y/bus org.a11y.Status ScreenReaderEnabled \
    2>/dev/null | grep -q true || { echo "no reader's accessibility bus: QUORVANE_RIG_A11Y=1" >&2; exit 2; }
begin_run a11y "$2"
prefix="$work/prefix"
reader=("/usr/bin/python3" "$here/a11y_reader.py")

window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
hidden() { ! shown "$1"; }
# shellcheck source=/dev/null
. "$here/on-x11.sh"

# The objects of process $1's windows, kept as $2.jsonl.
tree() { "${reader[@]}" tree "$1" >"$work/tree.jsonl" 2>/dev/null && cp "$work/tree.jsonl" "$out/$2.jsonl"; }
# An object of role $1 and name $2 in the last tree.
has() { grep -qF "\"role\": \"$1\", \"name\": \"$2\"" "$work/tree.jsonl"; }
expect() { has "$1" "$2" || fail "no $1 named \"$2\" in $3 (see $out/$4.jsonl)"; }
# An announcement as a reader has it: a notification that came up, with $1 in its text.
announced() {
    grep '"event": "object:state-changed:showing"' "$out/events.jsonl" |
        grep '"role": "notification", "name": "信息提示："' | grep '"detail1": 1' | grep -qF "$1"
}

step "install; start the service and the program (desktop $QUORVANE_RIG_DESKTOP)"
cmake --install "$build" --prefix "$prefix" >"$out/install.log" 2>&1 || fail "install failed"
program_dir="$prefix/lib/quorvane"
printf '[Quorvane]\r\nmsgRing=0\r\nmsgTime=30\r\ncallRing=0\r\nsystemID=1001\r\nusername=kefu\r\nintCheckCount=3\r\nmsgCound=3\r\nringCount=3\r\n' \
    >"$program_dir/quorvane.ini"
host=$(sed -n 's/^QUORVANE_SERVICE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
port=${host##*:}
[ "$port" != "$host" ] || port=80
base="http://127.0.0.1:$port"
password=a11y-$RANDOM$RANDOM
printf '1001\tkefu\t%s\n' "$password" >"$work/accounts.tsv"
chmod 600 "$work/accounts.tsv"
"$build/service/quorvane-console-service" --listen "127.0.0.1:$port" \
    --accounts "$work/accounts.tsv" --test-control >"$work/service.log" 2>&1 &
service_pid=$!
wait_for 10 grep -q '^listening on ' "$work/service.log" || fail "the service did not start"
(cd "$program_dir" && exec ./quorvane) >"$out/program.log" 2>&1 &
program_pid=$!
console_window() { window_named ' - Quorvane 珀薇兰 v1.01$'; }
wait_for 40 console_window || fail "no console window"
console=$(console_window)
wait_for 30 title_is "$console" "登陆 - Quorvane 珀薇兰 v1.01" || fail "no login page"

step "the login page is in the tree"
login_in_tree() { tree "$program_pid" tree-login && has "push button" "登录"; }
wait_for 20 login_in_tree || fail "the login page is not in the tree (see $out/tree-login.jsonl)"
expect frame "登陆 - Quorvane 珀薇兰 v1.01" "the console" tree-login
grep -qF '"role": "password text"' "$work/tree.jsonl" || fail "no password field in the tree"

step "log in by typing into the page"
focus "$console" || fail "the console did not take the focus"
type_text "$password"
keys Return
wait_for 30 title_is "$console" "Quorvane珀薇兰 - 设置状态为:在线 - 正常" || fail "login failed"

"${reader[@]}" listen "$program_pid" "$out/events.jsonl" 2>"$out/listener.log" &
side_pid=$!
wait_for 10 grep -qx ready "$out/events.jsonl" || fail "the listener did not start"

visitor_cookies="$work/visitor.txt"
curl -fsS -c "$visitor_cookies" "$base/visitor?line=1001" -o /dev/null || fail "no visitor page"
visitor_post() {
    curl -fsS -b "$visitor_cookies" -c "$visitor_cookies" -X POST \
        -H "Content-Type: application/json" -H "Origin: $base" \
        -H "Sec-Fetch-Site: same-origin" --data "$2" "$base/visitor/api/$1?line=1001" -o /dev/null
}

step "a message while the console is shown: announced from the console, its text in the page"
visitor_post message '{"text":"第一条消息：在吗？"}' || fail "the visitor message was refused"
wait_for 10 announced "第一条消息：在吗？" || fail "the message on the console was not announced"
grep -F '第一条消息' "$out/events.jsonl"
page_has_message() { tree "$program_pid" tree-console && grep -qF '第一条消息：在吗？' "$work/tree.jsonl"; }
wait_for 10 page_has_message || fail "the message is not in the page's tree"
for button in 上线 下线 注销 发送; do expect "push button" "$button" "the console page" tree-console; done

step "Alt+S on the console opens the management menu; S opens the settings dialog"
focus "$console"
keys alt+s
# Qt leaves pop-up menus out of the program's tree; a reader follows the entry that has
# the keyboard.
keys Down
menu_entry_focused() {
    grep '"role": "menu item", "name": "上线(U)"' "$out/events.jsonl" | grep -qF '"focused": true'
}
wait_for 5 menu_entry_focused || fail "Alt+S opened no menu a reader follows"
shot "menu-by-key"
keys s
settings_dialog() { window_named '^设置 - Quorvane 珀薇兰 v1.01$'; }
wait_for 10 settings_dialog || fail "no settings dialog"
dialog=$(settings_dialog)
sleep 1
shot "settings"
tree "$program_pid" tree-settings
expect dialog "设置 - Quorvane 珀薇兰 v1.01" "the settings dialog" tree-settings
expect text "系统ID:" "the settings dialog" tree-settings
expect text "用户名:" "the settings dialog" tree-settings
expect "combo box" "呼叫铃声:" "the settings dialog" tree-settings
expect "combo box" "消息铃声:" "the settings dialog" tree-settings
expect "push button" "试听 呼叫铃声" "the settings dialog" tree-settings
expect "push button" "试听 消息铃声" "the settings dialog" tree-settings
expect "push button" "保存设置(S)" "the settings dialog" tree-settings
expect image Quorvane "the settings dialog" tree-settings
# Whatever takes the keyboard is something a reader can name.
if grep -F '"focusable": true' "$work/tree.jsonl" | grep -F '"name": ""' |
    grep -vF '"role": "document web"' | grep -vF '"role": "link"' | grep -q .; then
    fail "an unnamed object takes the focus: $(grep -F '"focusable": true' "$work/tree.jsonl" | grep -F '"name": ""' | head -n3)"
fi
focus "$dialog"
keys Escape
no_dialog() { [ -z "$(settings_dialog)" ]; }
wait_for 10 no_dialog || fail "Esc did not close the settings dialog"

step "a message while the console is hidden: the popup announces itself"
close_window "$console"
wait_for 10 hidden "$console" || fail "the console did not hide"
visitor_post message '{"text":"第二条消息：请回电"}' || fail "the visitor message was refused"
wait_for 10 announced "第二条消息：请回电" || fail "the popup was not announced"
grep -F '第二条消息' "$out/events.jsonl"

step "a second start: its message box as a reader has it"
(cd "$program_dir" && exec ./quorvane) >"$out/second.log" 2>&1 &
second_pid=$!
wait_for 20 window_named '^Quorvane珀薇兰 V1.01$' || fail "the second start showed no message"
# Information, not a warning: a dialog whose name says its kind.
box_in_tree() { tree "$second_pid" tree-box && has dialog "信息：Quorvane珀薇兰 V1.01"; }
wait_for 10 box_in_tree ||
    fail "the message box is no information dialog in the tree (see $out/tree-box.jsonl)"
expect image "信息" "the message box" tree-box
expect "push button" "确定" "the message box" tree-box
focus "$(window_named '^Quorvane珀薇兰 V1.01$')"
keys Return
wait_for 10 bash -c "! kill -0 $second_pid" || fail "the second start did not end"

echo "PASS on $QUORVANE_RIG_DESKTOP in $((SECONDS - started)) s (trees and events in $out)"
