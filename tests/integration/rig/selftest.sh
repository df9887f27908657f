#!/usr/bin/env bash
# Checks the rig from inside: names, TLS trust, the platform stand-in (log, routes, pages,
# /report), the keyring, the stand-ins, the X server and the isolation of the network.
# Run as: run-in-rig bash selftest.sh   (RIG_WM=1 also checks the window manager)
set -uo pipefail
source "$RIG_SRC/lib.sh" || exit 1

failures=0
passes=0
check() {
    local name=$1
    shift
    if "$@" >/dev/null; then
        passes=$((passes + 1))
    else
        echo "FAIL: $name" >&2
        failures=$((failures + 1))
    fi
}

# --- environment ---------------------------------------------------------------------------

env_is_set() {
    local v
    for v in RIG_DIR RIG_LOG RIG_REPORTS RIG_URL RIG_CA DISPLAY DBUS_SESSION_BUS_ADDRESS HOME \
        XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME; do
        [[ -n ${!v-} ]] || { echo "$v is not set" >&2; return 1; }
    done
    [[ $RIG_URL == "https://$VELTO_WEB_HOST" && $WEBKIT_DISABLE_DMABUF_RENDERER == 1 ]]
}
check "environment variables" env_is_set
check "HOME is the run folder's" test "$HOME" = "$RIG_DIR/home" -a -d "$HOME/Downloads"
check "XDG_RUNTIME_DIR is private" test "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700

# --- names and TLS ------------------------------------------------------------------------

hosts=("$VELTO_WEB_HOST" "$VELTO_GLOBE_HOST" "$VELTO_DOMAIN" "a.b.$VELTO_DOMAIN" other.example)
resolves_to_loopback() { [[ $(getent ahostsv4 "$1" | awk 'NR == 1 { print $1 }') == 127.0.0.1 ]]; }
# No -k and no --cacert: the system bundle must trust the rig's CA.
https_ok() { [[ $(curl --silent --show-error --max-time 10 "$1") == ok ]]; }
for h in "${hosts[@]}"; do
    check "$h resolves to 127.0.0.1" resolves_to_loopback "$h"
    check "$h answers over trusted HTTPS" https_ok "https://$h/rig/ping"
done
check "the second port answers" https_ok "$RIG_ALT_URL/rig/ping"
check "127.0.0.1 is in the certificate" https_ok "https://127.0.0.1/rig/ping"
check "the system bundle holds the test CA" \
    openssl verify -CAfile /etc/ssl/certs/ca-certificates.crt "$RIG_DIR/ca/server.crt"
untrusted_name_refused() {
    # A name the certificate does not hold fails verification, so trust is not blanket.
    local out
    out=$(curl --silent --max-time 10 --resolve "unlisted.example:443:127.0.0.1" \
        https://unlisted.example/rig/ping 2>&1)
    [[ $? -eq 60 ]]
}
check "a name outside the certificate is refused" untrusted_name_refused

# --- the platform stand-in -----------------------------------------------------------------

panel_page_logged() {
    curl --silent --fail --max-time 10 -A "rig-selftest" \
        "$RIG_URL/app/work?standalone=1&sv=9.11.0.11" | grep -q '/rig/probe.js' || return 1
    local entry
    entry=$(wait_for_request /app/work 10) || return 1
    [[ $(json_get - query <<<"$entry") == "standalone=1&sv=9.11.0.11" &&
        $(json_get - args.sv <<<"$entry") == 9.11.0.11 &&
        $(json_get - headers.user-agent <<<"$entry") == rig-selftest &&
        $(json_get - method <<<"$entry") == GET &&
        $(json_get - host <<<"$entry") == "$VELTO_WEB_HOST" &&
        $(json_get - status <<<"$entry") == 200 ]]
}
check "a panel page is the probe page, and the request is logged" panel_page_logged

route_sequence() {
    add_route 10-token '{"method": "POST", "path": "/api/token", "replies": [
        {"status": 201, "json": {"n": 1}, "headers": {"X-Rig": "first"}},
        {"status": 503, "body": "down"}]}'
    local a b c
    a=$(curl --silent --max-time 10 -D - -d 'user=u1' "$RIG_URL/api/token")
    b=$(curl --silent --max-time 10 -w ' %{http_code}' -d 'user=u2' "$RIG_URL/api/token")
    c=$(curl --silent --max-time 10 -w ' %{http_code}' -d 'user=u3' "$RIG_URL/api/token")
    [[ $a == *"201"* && $a == *"X-Rig: first"* && $a == *'{"n": 1}'* ]] || { echo "first: $a" >&2; return 1; }
    # The last reply repeats.
    [[ $b == "down 503" && $c == "down 503" ]] || { echo "then: $b / $c" >&2; return 1; }
    # Another method or path falls through to "nothing serves this".
    [[ $(curl --silent --max-time 10 -o /dev/null -w '%{http_code}' "$RIG_URL/api/token") == 404 ]] || return 1
    [[ $(requests /api/token | sed -n 2p | json_get - body) == user=u2 ]]
}
check "a route file scripts a sequence of replies" route_sequence

route_by_host_and_close() {
    add_route 20-foreign '{"host": "other.example", "path": "/who", "body": "foreign"}'
    add_route 30-close '{"path": "/drop", "close": true}'
    [[ $(curl --silent --max-time 10 https://other.example/who) == foreign ]] || return 1
    [[ $(curl --silent --max-time 10 -o /dev/null -w '%{http_code}' "$RIG_URL/who") == 404 ]] || return 1
    # A dropped connection: curl's "empty reply from server".
    curl --silent --max-time 10 "$RIG_URL/drop"
    [[ $? -eq 52 ]]
}
check "routes match on host, and can drop the connection" route_by_host_and_close

bad_route_says_so() {
    printf '{"path": "/bad", ' | write_atomic "$RIG_DIR/routes/40-bad.json"
    local out
    out=$(curl --silent --max-time 10 -w ' %{http_code}' "$RIG_URL/anything")
    rm -f "$RIG_DIR/routes/40-bad.json"
    [[ $out == "rig: bad route file 40-bad.json"*" 500" ]]
}
check "a broken route file answers 500 with its name" bad_route_says_so

pages_served() {
    printf '<p>run page</p>' | add_page extra/hello.html
    [[ $(curl --silent --max-time 10 "$RIG_URL/extra/hello") == '<p>run page</p>' ]] || return 1
    curl --silent --fail --max-time 10 "$RIG_URL/probe/example.html" | grep -q rigProbe || return 1
    local type
    type=$(curl --silent --max-time 10 -o /dev/null -w '%{content_type}' "$RIG_URL/rig/probe.js")
    [[ $type == text/javascript* ]] || return 1
    # No way out of the page folders.
    [[ $(curl --silent --path-as-is --max-time 10 -o /dev/null -w '%{http_code}' \
        "$RIG_URL/../../../etc/passwd") == 404 ]] &&
        [[ $(curl --silent --max-time 10 -o /dev/null -w '%{http_code}' \
            "$RIG_URL/%2e%2e/%2e%2e/run-in-rig") == 404 ]]
}
check "pages: run folder, fixtures, rig; no escape from them" pages_served

reports_stored() {
    curl --silent --fail --max-time 10 -H 'Content-Type: application/json' \
        --data-binary '{"kind": "selftest", "n": 1}' "$RIG_URL/report" || return 1
    local file
    file=$(wait_for_report 1 10) || return 1
    [[ $(json_get "$file" kind) == selftest ]] || return 1
    wait_for_request /report 10 >/dev/null
}
check "a post to /report lands in RIG_REPORTS and the log" reports_stored

echo_scenario() {
    [[ $(curl --silent --max-time 10 -H 'X-Probe: 7' "$RIG_URL/rig/echo?a=b" | json_get - headers.x-probe) == 7 ]]
}
check "scenario modules answer (echo)" echo_scenario

# --- keyring, D-Bus ------------------------------------------------------------------------

keyring_round_trip() {
    printf 's3cret' | secret_store service rig-selftest username u1 || return 1
    [[ $(secret_lookup service rig-selftest username u1) == s3cret ]]
}
check "the keyring stores and finds a secret" keyring_round_trip

login_collection_unlocked() {
    local alias locked
    alias=$(timeout 10 gdbus call --session --dest org.freedesktop.secrets \
        --object-path /org/freedesktop/secrets --method org.freedesktop.Secret.Service.ReadAlias default)
    locked=$(timeout 10 gdbus call --session --dest org.freedesktop.secrets \
        --object-path /org/freedesktop/secrets/collection/login \
        --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked)
    [[ $alias == *"/collection/login'"* && $locked == "(<false>,)" ]]
}
check "the default collection is \"login\", unlocked" login_collection_unlocked

bus_without_display() {
    local pid found=0
    for pid in $(pgrep -x 'dbus-daemon|gnome-keyring-d'); do
        found=$((found + 1))
        if tr '\0' '\n' <"/proc/$pid/environ" | grep -q '^DISPLAY='; then
            echo "process $pid has DISPLAY" >&2
            return 1
        fi
    done
    ((found >= 2))
}
check "neither the bus nor the keyring daemon has DISPLAY" bus_without_display

# --- stand-ins ------------------------------------------------------------------------------

standins_first() {
    local p
    for p in pkexec ufw systemctl nvidia-smi xdg-open spd-say; do
        [[ $(command -v "$p") == "$RIG_SRC/standins/$p" ]] || { echo "$p is $(command -v "$p")" >&2; return 1; }
    done
    for p in ss curl setsid wmctrl renice; do
        [[ $(command -v "$p") != "$RIG_SRC/standins/"* ]] || return 1
    done
}
check "stand-ins come first on PATH, real tools stay real" standins_first

standin_records_and_replies() {
    ufw status numbered || return 1
    [[ $(standin_argv ufw 1) == '["ufw", "status", "numbered"]' ]] || return 1
    standin_reply nvidia-smi --exit 9 --stdout 'GPU 0: Test'
    standin_reply nvidia-smi --call 2 --exit 0 --stdout 'second'
    local out status
    out=$(nvidia-smi -L)
    status=$?
    [[ $out == 'GPU 0: Test' && $status == 9 ]] || { echo "1: $out $status" >&2; return 1; }
    [[ $(nvidia-smi -L) == second ]] || return 1
    out=$(nvidia-smi -q)
    [[ $? == 9 && $(standin_calls nvidia-smi | wc -l) == 3 ]] || return 1
    # Text with quotes and a line feed survives in the record.
    spd-say -l en $'a "b"\nc' && [[ $(standin_calls spd-say | json_get - argv.3) == $'a "b"\nc' ]]
}
check "a stand-in records its call and replies as scripted" standin_records_and_replies

# --- X -------------------------------------------------------------------------------------

check "Xvfb answers" xdpyinfo
screenshot_works() {
    screenshot "$RIG_DIR/shot.png" && [[ $(/usr/bin/identify -format '%w' "$RIG_DIR/shot.png") -gt 0 ]]
}
check "a screenshot of the screen" screenshot_works
if [[ ${RIG_WM:-0} == 1 ]]; then
    check "a window manager runs (RIG_WM=1)" wmctrl -m
else
    check "no window manager by default" bash -c '! wmctrl -m >/dev/null 2>&1'
fi

# --- isolation ------------------------------------------------------------------------------

only_rig_links() {
    [[ $(ip -o link show | awk -F': ' '{ print $2 }' | sed 's/@.*//' | sort | tr '\n' ' ') == "lo rig0 rig1 " ]]
}
check "the namespace has only loopback and the rig's veth pair" only_rig_links
check "no default route" test -z "$(ip route show default)"
check "no route to the outside" bash -c '! ip route get 198.51.100.1 >/dev/null 2>&1'
public_name_fails() {
    # Bounded: a resolver that waited for an answer from outside would hit the time-out.
    timeout 5 getent hosts "rig-$RANDOM$RANDOM.example.com" >/dev/null
    local status=$?
    [[ $status -ne 0 && $status -ne 124 ]] || return 1
    timeout 5 curl --silent --max-time 4 -o /dev/null "https://rig-$RANDOM.example.com/"
    [[ $? -eq 6 ]]
}
check "a public name does not resolve, at once" public_name_fails

echo "selftest: $passes passed, $failures failed"
((failures == 0))
