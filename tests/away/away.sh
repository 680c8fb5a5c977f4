#!/usr/bin/env bash
# The installed program when the operator steps away, driven only from outside on an X desktop
# of the rig with an XEmbed tray (trayer): logind stood in by python3-dbusmock on a system bus
# of the test's own. The screen locked, the machine going to sleep (the program stopped for
# it, as the kernel would), the desktop idle: each takes the operator offline as the stand-in
# service sees it, the lock within 3 s, the sleep before the program stops with logind's delay
# let go; the return puts them online again within 5 s. An operator who chose 下线 while away
# stays offline.
# Usage: away.sh BUILD_DIR OUT_DIR (screenshots and the measured times stay in OUT_DIR).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
e2e=$(cd "$here/../e2e" && pwd)
# shellcheck source=/dev/null
. "$e2e/common.sh"
own_loopback "$@"

build=$1
[ "${QUORVANE_RIG_SHELL:-}" = x11 ] || { echo "run me on an X desktop of scripts/rig/desktop" >&2; exit 2; }
tray=${QUORVANE_RIG_TRAY:?}
[ "$tray" = xembed ] || { echo "this test needs an XEmbed tray" >&2; exit 2; }
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null ||
    { echo "python3-dbusmock is missing (scripts/install-deps installs it)" >&2; exit 2; }
begin_run away "$2"
bus_pid=
mock_pid=
end_away() {
    [ -n "$mock_pid" ] && kill "$mock_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    end_run
}
trap end_away EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# shellcheck source=/dev/null
. "$e2e/on-x11.sh"

console_window() { xdotool search --name 'Quorvane' 2>/dev/null | while read -r w; do
    case "$(title_of "$w")" in *"Quorvane 珀薇兰 v1.01" | "Quorvane珀薇兰 - 设置状态为:"*) echo "$w"; break ;; esac
done; }
has_console() { [ -n "$(console_window)" ]; }

# The service's side: whether visitors see the operator online, and the page calls it saw.
service_online() {
    curl -fsS -H "Origin: $base" "$base/test/state?line=1001" |
        python3 -c 'import json,sys; a=json.load(sys.stdin)["accounts"]; sys.exit(0 if a and a[0]["online"] else 1)'
}
service_offline() { ! service_online; }
calls() {
    curl -fsS -H "Origin: $base" "$base/test/log" |
        python3 -c 'import json,sys; print(" ".join(c["function"] for c in json.load(sys.stdin)["calls"]))'
}
calls_are() { [ "$(calls)" = "$1" ]; }

# logind on the test's system bus.
login1() {
    DBUS_SYSTEM_BUS_ADDRESS=$system_bus /usr/bin/python3 - "$@" <<'EOF'
import sys, dbus
bus = dbus.bus.BusConnection(__import__("os").environ["DBUS_SYSTEM_BUS_ADDRESS"])
what = sys.argv[1]
root = bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1")
if what == "session":
    root.AddSession("c1", "seat0", dbus.UInt32(0), "root", True,
                    dbus_interface="org.freedesktop.DBus.Mock")
elif what in ("Lock", "Unlock"):
    bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1/session/c1").get_dbus_method(
        what, "org.freedesktop.login1.Session")()
elif what == "sleep":
    root.EmitSignal("org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                    [dbus.Boolean(sys.argv[2] == "true")], dbus_interface="org.freedesktop.DBus.Mock")
elif what == "inhibitors":
    print(" ".join(f"{w}/{m}" for w, _, _, m, _, _ in root.ListInhibitors(
        dbus_interface="org.freedesktop.login1.Manager")))
EOF
}
inhibitors_are() { [ "$(login1 inhibitors)" = "$1" ]; }
# The program's own processor time so far, in clock ticks (the page's processes apart).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$program_pid/stat"; }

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

step "install; logind, the service and the program (desktop $QUORVANE_RIG_DESKTOP)"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$out/install.log" 2>&1 || fail "install failed"
program_dir="$prefix/lib/quorvane"
printf '[Quorvane]\r\nmsgRing=0\r\nmsgTime=4\r\ncallRing=0\r\nsystemID=1001\r\nusername=kefu\r\nintCheckCount=3\r\nmsgCound=3\r\nringCount=3\r\nawayMinutes=1\r\n' \
    >"$program_dir/quorvane.ini"
dbus-daemon --config-file=/usr/share/dbus-1/session.conf --print-address=1 --nofork \
    >"$work/system-bus" 2>"$out/system-bus.log" &
bus_pid=$!
wait_for 10 test -s "$work/system-bus" || fail "no system bus of the test's own"
system_bus=$(head -n1 "$work/system-bus")
DBUS_SYSTEM_BUS_ADDRESS=$system_bus /usr/bin/python3 -m dbusmock --template logind \
    >"$out/logind.log" 2>&1 &
mock_pid=$!
wait_for 15 login1 inhibitors || fail "logind did not come up: $(cat "$out/logind.log")"
login1 session || fail "no session on logind"

host=$(sed -n 's/^QUORVANE_SERVICE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
port=${host##*:}
[ "$port" != "$host" ] || port=80
base="http://127.0.0.1:$port"
password=away-$RANDOM$RANDOM
printf '1001\tkefu\t%s\n' "$password" >"$work/accounts.tsv"
chmod 600 "$work/accounts.tsv"
"$build/service/quorvane-console-service" --listen "127.0.0.1:$port" \
    --accounts "$work/accounts.tsv" --test-control >"$work/service.log" 2>&1 &
service_pid=$!
wait_for 10 grep -q '^listening on ' "$work/service.log" ||
    fail "the service did not start: $(cat "$work/service.log")"
tray_ready || fail "the tray host is not ready"
(cd "$program_dir" && exec env DBUS_SYSTEM_BUS_ADDRESS="$system_bus" XDG_SESSION_ID=c1 \
    QT_LOGGING_RULES="quorvane.away=true" ./quorvane) >"$out/program.log" 2>&1 &
program_pid=$!
export QUORVANE_PID=$program_pid
wait_for 40 has_console || fail "no console window"
console=$(console_window)
log_in
wait_for 5 service_online || fail "the service does not see the operator online"
grep -q 'away sources:.*X IDLETIME.*logind session.*logind PrepareForSleep' "$out/program.log" ||
    fail "sources: $(grep 'away sources' "$out/program.log")"
# Online: the sleep waits for the program.
wait_for 5 inhibitors_are "sleep/delay" || fail "no delay inhibitor while online: $(login1 inhibitors)"
close_window "$console"
wait_for 10 tray_icon_shown || fail "no icon in the tray"
shot "01-online"

step "the screen locks: offline within 3 s, and it says so"
t0=$(now_ms)
login1 Lock || fail "could not lock"
wait_for 3 service_offline || fail "still online 3 s after the lock"
lock_ms=$(($(now_ms) - t0))
wait_for 3 title_is "$console" "Quorvane珀薇兰 - 设置状态为:离线 - 正常 - 屏幕已锁定，已自动下线" ||
    fail "the title does not say why: $(title_of "$console")"
calls_are "downQuorvane" || fail "page calls: $(calls)"
shot "02-locked"

step "unlocked: online again within 5 s"
t0=$(now_ms)
login1 Unlock || fail "could not unlock"
wait_for 5 service_online || fail "not online 5 s after the unlock"
unlock_ms=$(($(now_ms) - t0))
wait_for 3 title_is "$console" "Quorvane珀薇兰 - 设置状态为:在线 - 正常" ||
    fail "title after the return: $(title_of "$console")"
calls_are "downQuorvane upQuorvane" || fail "page calls: $(calls)"

step "going to sleep: offline before the stop, the delay let go; online after the resume"
wait_for 5 inhibitors_are "sleep/delay" || fail "no delay inhibitor: $(login1 inhibitors)"
t0=$(now_ms)
login1 sleep true || fail "could not send PrepareForSleep"
wait_for 4 inhibitors_are "" || fail "the delay was held past its bound: $(login1 inhibitors)"
release_ms=$(($(now_ms) - t0))
service_offline || fail "the delay was let go while the service still sees the operator online"
kill -STOP "$program_pid"
sleep 3
login1 sleep false || fail "could not send the resume"
kill -CONT "$program_pid"
t0=$(now_ms)
wait_for 5 service_online || fail "not online 5 s after the resume"
resume_ms=$(($(now_ms) - t0))
wait_for 5 inhibitors_are "sleep/delay" || fail "the delay was not taken again: $(login1 inhibitors)"
calls_are "downQuorvane upQuorvane downQuorvane upQuorvane" || fail "page calls: $(calls)"

step "the operator's own 下线 while away stands"
login1 Lock || fail "could not lock"
wait_for 3 service_offline || fail "still online after the lock"
tray_icon_point || fail "the tray icon cannot be found on the screen"
click "$icon_x" "$icon_y" 3
wait_for 5 tray_menu_shown || { click "$icon_x" "$icon_y" 3; wait_for 5 tray_menu_shown; } ||
    fail "the tray menu did not open"
tray_menu_choose d "下线(D)"
sleep 1
login1 Unlock || fail "could not unlock"
sleep 5
service_offline || fail "online again after the operator's own 下线"
calls_are "downQuorvane upQuorvane downQuorvane upQuorvane downQuorvane downQuorvane" ||
    fail "page calls: $(calls)"
title_is "$console" "Quorvane珀薇兰 - 设置状态为:离线 - 正常" ||
    fail "the title still says the program holds the operator: $(title_of "$console")"

step "the operator's own 上线, then a minute without input: offline; the mouse brings them back"
click "$icon_x" "$icon_y" 3
wait_for 5 tray_menu_shown || { click "$icon_x" "$icon_y" 3; wait_for 5 tray_menu_shown; } ||
    fail "the tray menu did not open"
tray_menu_choose u "上线(U)"
wait_for 5 service_online || fail "the operator's own 上线 did not take"
point 640 300
t0=$(now_ms)
cpu0=$(cpu_ticks)
wait_for 75 service_offline || fail "still online after a minute and more without input"
idle_ms=$(($(now_ms) - t0))
idle_cpu=$(($(cpu_ticks) - cpu0))
[ "$idle_ms" -ge 59000 ] || fail "offline after only $idle_ms ms without input"
wait_for 3 title_is "$console" "Quorvane珀薇兰 - 设置状态为:离线 - 正常 - 离开 1 分钟，已自动下线" ||
    fail "the title does not say why: $(title_of "$console")"
shot "03-idle"
# Held offline, idle: nothing should run but the page's reads.
cpu0=$(cpu_ticks)
sleep 5
held_cpu=$(($(cpu_ticks) - cpu0))
t0=$(now_ms)
point 700 320
wait_for 5 service_online || fail "not online 5 s after the input"
back_ms=$(($(now_ms) - t0))

{
    echo "lock to offline: $lock_ms ms"
    echo "unlock to online: $unlock_ms ms"
    echo "sleep to the delay let go: $release_ms ms"
    echo "resume to online: $resume_ms ms"
    echo "last input to offline (awayMinutes=1): $idle_ms ms"
    echo "the program's processor time over that minute: $idle_cpu ticks of $(getconf CLK_TCK) a second"
    echo "the program's processor time over 5 s held offline while idle: $held_cpu ticks"
    echo "input to online: $back_ms ms"
} | tee "$out/times.txt"
echo "PASS on $QUORVANE_RIG_DESKTOP in $((SECONDS - started)) s"
