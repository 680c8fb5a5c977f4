#!/usr/bin/env bash
# The installed program in an operator's office, on a desktop of the rig: three network
# namespaces of the test's own, the "internet" with the stand-in service at an accepted
# address, a gateway with nftables and a real tinyproxy, and the office whose only way out is
# that gateway. In each office network the console must open, through the proxy where the
# desktop names one (the proxy's own log shows the page's requests), asking the operator once
# for a proxy's login and writing it nowhere; a proxy that refuses, one that never answers and
# a gateway that passes nothing must end on the red time-out line, not hang.
# Usage: proxy.sh BUILD_DIR OUT_DIR (screenshots, logs and the measured times stay in OUT_DIR).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# step, fail, wait_for, viewable, title_of, title_is; the run's folders and its end.
# shellcheck source=/dev/null
. "$here/common.sh"

build=$1
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: network namespaces, nftables and the namespaces' hosts files need root"
    exit 77
fi
for tool in tinyproxy nft ip python3 gsettings import convert; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps" >&2; exit 1; }
done
[ "${QUORVANE_RIG_SHELL:-}" = x11 ] || { echo "run me on an X desktop of scripts/rig/desktop" >&2; exit 2; }
tray=${QUORVANE_RIG_TRAY:?}
begin_run proxy "$2"

# shot and the X desktop's small parts.
# shellcheck source=/dev/null
. "$here/on-x11.sh"

inet=qvpx$$i
gw=qvpx$$g
office=qvpx$$o
service_address=198.51.100.24
gateway_inside=10.77.0.1
proxy_port=3128
# The service's name is built into the program. Loopback names never go through a proxy (the
# web engine's rule, and the check's with it), so the installed binary gets a name of the
# same length that only the gateway can resolve, at the web port.
built_host=$(sed -n 's/^QUORVANE_SERVICE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
test_host=quorvane.tst:80
[ ${#built_host} -eq ${#test_host} ] ||
    { echo "SKIP: the built-in host '$built_host' is not as long as '$test_host'"; exit 77; }
# The engine leaves the web port out of the address it asks the proxy for.
page_pattern="GET http://${test_host%:*}(:80)?/soft/"
check_pattern="HEAD http://${test_host%:*}(:80)?/ "
proxy_pid=

end_net() {
    [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null
    program_pid=
    proxy_pid=
    for ns in "$office" "$gw" "$inet"; do
        ip netns del "$ns" 2>/dev/null
        rm -rf "/etc/netns/$ns"
    done
    end_run
}
trap end_net EXIT
# What a run that was killed left behind.
for ns in $(ip netns list | awk '/^qvpx[0-9]+[igo]( |$)/ {print $1}'); do
    pid=${ns#qvpx}
    pid=${pid%?}
    kill -0 "$pid" 2>/dev/null && continue
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
done

step "install, and give the program a service name beyond loopback"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$out/install.log" 2>&1 || fail "install failed"
program_dir="$prefix/lib/quorvane"
printf '[Quorvane]\r\nmsgRing=0\r\nmsgTime=4\r\ncallRing=0\r\nsystemID=1001\r\nusername=kefu\r\nintCheckCount=3\r\nmsgCound=3\r\nringCount=3\r\n' \
    >"$program_dir/quorvane.ini"
python3 - "$program_dir/quorvane" "$built_host" "$test_host" <<'EOF' || fail "could not set the service name"
import sys
path, old, new = sys.argv[1], sys.argv[2].encode() + b"\0", sys.argv[3].encode() + b"\0"
data = open(path, "rb").read()
if data.count(old) != 1:
    sys.exit(f"the built-in host occurs {data.count(old)} times")
open(path, "wb").write(data.replace(old, new))
EOF

step "namespaces: internet, gateway, office"
for ns in "$inet" "$gw" "$office"; do
    ip netns add "$ns" || fail "could not make namespace $ns"
    ip -n "$ns" link set lo up
done
ip -n "$gw" link add gwout type veth peer name inet0 netns "$inet"
ip -n "$gw" link add gwin type veth peer name eth0 netns "$office"
ip -n "$gw" addr add 198.51.100.1/24 dev gwout
ip -n "$gw" addr add "$gateway_inside/24" dev gwin
ip -n "$inet" addr add "$service_address/24" dev inet0
ip -n "$office" addr add 10.77.0.2/24 dev eth0
for link in "$gw gwout" "$gw gwin" "$inet inet0" "$office eth0"; do
    read -r ns dev <<<"$link"
    ip -n "$ns" link set "$dev" up
done
ip -n "$office" route add default via "$gateway_inside"
ip -n "$inet" route add 10.77.0.0/24 via 198.51.100.1
ip netns exec "$gw" sysctl -qw net.ipv4.ip_forward=1
# Only the gateway resolves the service's name; the office resolves nothing outside unless a
# network says so.
mkdir -p "/etc/netns/$gw" "/etc/netns/$office"
printf '127.0.0.1 localhost\n%s %s\n' "$service_address" "${test_host%:*}" >"/etc/netns/$gw/hosts"
printf '127.0.0.1 localhost\n' >"/etc/netns/$office/hosts"
: >"/etc/netns/$office/resolv.conf"

step "the stand-in service at $service_address:80"
printf '1001\tkefu\tproxy-%s\n' "$RANDOM$RANDOM" >"$work/accounts.tsv"
chmod 600 "$work/accounts.tsv"
ip netns exec "$inet" "$build/service/quorvane-console-service" --listen "$service_address:80" \
    --accounts "$work/accounts.tsv" >"$out/service.log" 2>&1 &
service_pid=$!
wait_for 10 grep -q '^listening on ' "$out/service.log" ||
    fail "the service did not start: $(cat "$out/service.log")"
[ "$(ip netns exec "$gw" curl -sS -o /dev/null -w '%{http_code}' "http://$test_host/")" != 000 ] ||
    fail "the gateway cannot reach the service"
tray_ready || fail "the tray host is not ready"

# The gateway's firewall: what the office may send past the gateway, besides answers.
firewall() {
    ip netns exec "$gw" nft flush ruleset
    ip netns exec "$gw" nft -f - <<EOF || fail "nftables refused the rules"
table inet office {
    counter echoes_dropped { }
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        $1
        iifname "gwin" ip protocol icmp counter name echoes_dropped drop
    }
}
EOF
}
echoes_dropped() {
    ip netns exec "$gw" nft list counter inet office echoes_dropped | awk '/packets/ {print $2}'
}

# tinyproxy on the gateway's inside address; $1 the clients it serves, $2 more of its settings.
start_tinyproxy() {
    local conf="$work/tinyproxy-$name.conf"
    proxy_log="$out/tinyproxy-$name.log"
    : >"$proxy_log"
    chown nobody "$proxy_log"
    cat >"$conf" <<EOF
User nobody
Group nogroup
Listen $gateway_inside
Port $proxy_port
Timeout 30
LogFile "$proxy_log"
LogLevel Info
MaxClients 20
Allow $1
${2:-}
EOF
    ip netns exec "$gw" tinyproxy -d -c "$conf" >>"$out/tinyproxy-$name.out" 2>&1 &
    proxy_pid=$!
    wait_for 10 ip netns exec "$gw" bash -c "exec 3<>/dev/tcp/$gateway_inside/$proxy_port" ||
        fail "tinyproxy did not start: $(cat "$out/tinyproxy-$name.out")"
}

# A proxy (or PAC server) that takes connections and never says a word; it counts them in its
# log. $1: its port, the proxy's by default.
start_silent_proxy() {
    local port=${1:-$proxy_port}
    proxy_log="$out/silent-$name.log"
    ip netns exec "$gw" python3 -u -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2]))); s.listen(16); held = []
while True:
    c, a = s.accept(); held.append(c); print("connection from", a[0], flush=True)
' "$gateway_inside" "$port" >"$proxy_log" 2>&1 &
    proxy_pid=$!
    wait_for 10 ip netns exec "$gw" bash -c "exec 3<>/dev/tcp/$gateway_inside/$port" ||
        fail "the silent proxy did not start"
}

stop_proxy() {
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
    proxy_pid=
}

# The program in the office, with the environment given ($@: NAME=VALUE...), from its folder.
start_program() {
    ip netns exec "$office" env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY \
        -u no_proxy -u NO_PROXY -u all_proxy -u ALL_PROXY "$@" \
        bash -c 'cd "$0" && exec ./quorvane' "$program_dir" >"$out/program-$name.log" 2>&1 &
    program_pid=$!
    started_ms=$(now_ms)
}
stop_program() {
    kill -9 "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
    program_pid=
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

window_of() {
    local w
    for w in $(xdotool search --all --pid "$program_pid" --name "$1" 2>/dev/null); do
        viewable "$w" && { echo "$w"; return 0; }
    done
    return 1
}
console_open() { window_of '^登陆 - Quorvane 珀薇兰 v1\.01$' >/dev/null; }
check_window() { window_of '^检测网络是否连通$'; }
# Pixels of the time-out line's red in the check window.
red_pixels() {
    local w
    w=$(check_window) || return 1
    import -window "$w" png:- 2>/dev/null |
        convert png:- -fuzz 25% -fill black +opaque 'rgb(255,0,0)' -fill white -opaque 'rgb(255,0,0)' \
            -format '%[fx:int(mean*w*h)]' info:
}
shows_red() { [ "$(red_pixels)" -gt 40 ] 2>/dev/null; }

# The console opens, and the proxy's log (when $1 is "proxy") holds the check's and the
# page's requests.
expect_console() {
    wait_for 40 console_open || fail "$name: no console: $(tail -n 5 "$out/program-$name.log")"
    echo "$name: console after $(($(now_ms) - started_ms)) ms" | tee -a "$out/times.txt"
    shot "$name-console"
    if [ "$1" = proxy ]; then
        wait_for 10 grep -Eq "$page_pattern" "$proxy_log" ||
            fail "$name: the proxy saw no request of the page"
        grep -Eq "$check_pattern" "$proxy_log" || fail "$name: the check did not ask the proxy"
        echo "$name: the proxy forwarded $(grep -c "Request (file descriptor" "$proxy_log") requests"
    fi
}

# The red time-out line, not a hang, and the window still answering. The time it took is
# kept in times.txt.
expect_red() {
    wait_for 40 shows_red || fail "$name: no red time-out line"
    echo "$name: red time-out line after $(($(now_ms) - started_ms)) ms" | tee -a "$out/times.txt"
    shot "$name-red"
    console_open && fail "$name: a console opened"
    running "$program_pid" || fail "$name: the program ended"
    # Still answering: the offer to try again is there and takes its key.
    focus "$(check_window)" || fail "$name: the check window took no focus"
    keys alt+r
    wait_for 5 red_gone || fail "$name: 重试 did not start the check again"
}
red_gone() { ! shows_red; }
running() { kill -0 "$1" 2>/dev/null; }

name=env
step "office 1: only the proxy, named by http_proxy"
firewall ""
start_tinyproxy 10.77.0.0/24
start_program "http_proxy=http://$gateway_inside:$proxy_port/"
expect_console proxy
stop_program
stop_proxy

name=gnome
step "office 2: echoes pass, connections only by the proxy, named in GNOME's settings only"
firewall 'iifname "gwin" ip protocol icmp accept'
start_tinyproxy 10.77.0.0/24
config="$work/gnome-config"
mkdir -p "$config"
for setting in "org.gnome.system.proxy mode manual" \
    "org.gnome.system.proxy.http host $gateway_inside" \
    "org.gnome.system.proxy.http port $proxy_port"; do
    # shellcheck disable=SC2086
    XDG_CONFIG_HOME=$config GSETTINGS_BACKEND=keyfile gsettings set $setting ||
        fail "gsettings refused $setting"
done
# What a GNOME session sets, with the settings in a private key file.
start_program XDG_CONFIG_HOME="$config" GSETTINGS_BACKEND=keyfile DESKTOP_SESSION=gnome \
    XDG_CURRENT_DESKTOP=GNOME
expect_console proxy
stop_program
stop_proxy

name=kde
step "office 1 again, the proxy named in KDE's settings only"
firewall ""
start_tinyproxy 10.77.0.0/24
config="$work/kde-config"
mkdir -p "$config"
printf '[Proxy Settings]\nProxyType=1\nhttpProxy=http://%s:%s\n' "$gateway_inside" "$proxy_port" \
    >"$config/kioslaverc"
# What a Plasma session sets, with its settings in a private folder.
start_program XDG_CONFIG_HOME="$config" KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 \
    XDG_CURRENT_DESKTOP=KDE
expect_console proxy
stop_program
stop_proxy

name=pac
step "office 1 again, GNOME's settings point to an automatic configuration (PAC) file"
start_tinyproxy 10.77.0.0/24
mkdir -p "$work/pac"
printf 'function FindProxyForURL(url, host) {\n  if (host == "%s") return "PROXY %s:%s";\n  return "DIRECT";\n}\n' \
    "${test_host%:*}" "$gateway_inside" "$proxy_port" >"$work/pac/office.pac"
ip netns exec "$gw" python3 -m http.server 8000 --bind "$gateway_inside" --directory "$work/pac" \
    >"$out/pac-server.log" 2>&1 &
side_pid=$!
wait_for 10 ip netns exec "$gw" bash -c "exec 3<>/dev/tcp/$gateway_inside/8000" ||
    fail "the PAC file's server did not start"
config="$work/pac-config"
mkdir -p "$config"
for setting in "org.gnome.system.proxy mode auto" \
    "org.gnome.system.proxy autoconfig-url http://$gateway_inside:8000/office.pac"; do
    # shellcheck disable=SC2086
    XDG_CONFIG_HOME=$config GSETTINGS_BACKEND=keyfile gsettings set $setting ||
        fail "gsettings refused $setting"
done
start_program XDG_CONFIG_HOME="$config" GSETTINGS_BACKEND=keyfile DESKTOP_SESSION=gnome \
    XDG_CURRENT_DESKTOP=GNOME
expect_console proxy
grep -q 'GET /office.pac' "$out/pac-server.log" || fail "$name: nobody read the PAC file"
stop_program
stop_proxy
kill "$side_pid" 2>/dev/null
wait "$side_pid" 2>/dev/null
side_pid=

name=login
step "office 1 again, the proxy asks for a login (407)"
proxy_user=kefu
proxy_password=pw$RANDOM$RANDOM
start_tinyproxy 10.77.0.0/24 "BasicAuth $proxy_user $proxy_password"
start_program "http_proxy=http://$gateway_inside:$proxy_port/"
login_dialog() { window_of '^代理服务器登录$'; }
wait_for 20 login_dialog || fail "$name: the program asked for no login"
shot "$name-dialog"
focus "$(login_dialog)" || fail "$name: the login dialog took no focus"
type_text "$proxy_user"
keys Tab
type_text "$proxy_password"
keys Return
expect_console proxy
# The engine gave the login by itself: no second question.
login_dialog && fail "$name: asked again"
# Nothing the program wrote holds the password in the clear.
grep -rlF -- "$proxy_password" "$program_dir" "$HOME" "$out/program-$name.log" 2>/dev/null &&
    fail "$name: the password was written down"
stop_program
stop_proxy

name=noecho
step "office 3: no proxy, the firewall drops echoes, connections pass"
firewall 'iifname "gwin" ip protocol tcp accept'
printf '127.0.0.1 localhost\n%s %s\n' "$service_address" "${test_host%:*}" >"/etc/netns/$office/hosts"
before=$(echoes_dropped)
start_program
expect_console direct
[ "$(echoes_dropped)" -gt "${before:-0}" ] || fail "$name: no echo reached the firewall"
echo "$name: the firewall dropped $(($(echoes_dropped) - before)) echoes"
stop_program
printf '127.0.0.1 localhost\n' >"/etc/netns/$office/hosts"

name=refused
step "a proxy that refuses the office (403)"
firewall ""
start_tinyproxy 127.0.0.1
start_program "http_proxy=http://$gateway_inside:$proxy_port/"
# Four attempts, each refused at once.
expect_red
grep -q 'Unauthorized connection from "10.77.0.2"' "$proxy_log" || fail "$name: the proxy was not asked"
stop_program
stop_proxy

name=silent
step "a proxy that never answers"
start_silent_proxy
start_program "http_proxy=http://$gateway_inside:$proxy_port/"
# Four attempts of at most 2 s each.
expect_red
# Each of the four attempts asked it.
[ "$(grep -c '^connection from 10.77.0.2$' "$proxy_log")" -ge 4 ] ||
    fail "$name: the silent proxy took $(grep -c '^connection from 10.77.0.2$' "$proxy_log") connections"
stop_program
stop_proxy

name=pac-silent
step "GNOME's settings point to a PAC file on a server that never answers"
start_silent_proxy 8000
config="$work/pac-silent-config"
mkdir -p "$config"
for setting in "org.gnome.system.proxy mode auto" \
    "org.gnome.system.proxy autoconfig-url http://$gateway_inside:8000/office.pac"; do
    # shellcheck disable=SC2086
    XDG_CONFIG_HOME=$config GSETTINGS_BACKEND=keyfile gsettings set $setting ||
        fail "gsettings refused $setting"
done
start_program XDG_CONFIG_HOME="$config" GSETTINGS_BACKEND=keyfile DESKTOP_SESSION=gnome \
    XDG_CURRENT_DESKTOP=GNOME
# The search for the file never ends; each attempt does, after 2 s.
expect_red
grep -q '^connection from 10.77.0.2$' "$proxy_log" || fail "$name: nobody asked for the PAC file"
stop_program
stop_proxy

name=dead
step "no proxy, and the gateway passes nothing"
firewall ""
printf '127.0.0.1 localhost\n%s %s\n' "$service_address" "${test_host%:*}" >"/etc/netns/$office/hosts"
start_program
# Each attempt's echo and the connection beside it wait their 500 ms together.
expect_red
stop_program

step "done in $((SECONDS - started)) s"
