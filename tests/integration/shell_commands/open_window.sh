#!/usr/bin/env bash
# velto_open_window and velto_open_app_window through the real program, without a
# window manager (X keeps the sizes asked for): labels, titles, clamps, the host
# check, the shared network session, and new instances found in /proc. Runs
# inside the rig. Argument: the velto-work executable.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1
WEB="https://$VELTO_WEB_HOST"
PAGE="$WEB/shell_commands/driven.html"
PERSIAN_NAME="ولتو"
add_page app/work.html <"$FIX/driven.html"
# A mark in the environment, to find in a new instance's.
start_app app.log SHELL_COMMANDS_MARK=from-the-first-instance

# open STEP_NAME ARGS_JSON: one velto_open_window step.
open() { printf '{"name": "%s", "cmd": "velto_open_window", "args": %s}' "$1" "$2"; }
steps() { local IFS=,; echo "[$*]"; }
# net_wm_name ID: the title as the window states it, '(none)' when it states none.
net_wm_name() { xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p; /not found/s/.*/(none)/p'; }
# document_requests QUERY: the logged requests for the driven page with this raw query.
document_requests() {
    requests /shell_commands/driven.html | "$RIG_PYTHON" -c '
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    if r["query"] == sys.argv[1]:
        print(json.dumps({"port": r["port"], "host": r["host"], "cookie": r["headers"].get("cookie", "")}))
' "$1"
}

# 1. New windows. The main page first sets a session cookie: the new windows'
#    own requests must carry it (one network session for all windows).
cookie="e2e5_session=$RANDOM$RANDOM"
r=$(drive main 1 "$(steps \
    "{\"name\": \"cookie\", \"js\": \"document.cookie = '$cookie; path=/; Secure'; return document.cookie\"}" \
    "$(open small "{\"url\": \"$PAGE?as=small\", \"label\": \"private-small\", \"title\": \"small\", \"width\": 200, \"height\": 100}")" \
    "$(open wide "{\"url\": \"$PAGE?as=wide\", \"label\": \"private-wide\", \"title\": \"\", \"width\": 9000}")" \
    "$(open game "{\"url\": \"$PAGE?as=game\", \"height\": 5000}")" \
    "$(open battle "{\"url\": \"$PAGE?as=battle\", \"label\": \"velto-battle-x\", \"title\": \"battle\", \"width\": 900, \"height\": 700}")" \
    "$(open alt "{\"url\": \"$WEB:8443/shell_commands/driven.html?as=alt\", \"label\": \"private-alt\", \"title\": \"alt\"}")" \
    "$(open caps "{\"url\": \"HTTPS://${VELTO_WEB_HOST^^}:443/shell_commands/driven.html?as=caps&x=a b\", \"label\": \"private-caps\", \"title\": \"caps\"}")")")
check "the main page's cookie" "$(result "$r" cookie)" "ok $cookie"
for s in small wide game battle alt caps; do check "open $s" "$(result "$r" $s)" "ok null"; done
for t in small "" "$PERSIAN_NAME" battle alt caps; do wait_until 10 window_titled "$APP_PID" "$t" >/dev/null || true; done
check "200 x 100 is raised to 480 x 360" "$(size "$(window_titled "$APP_PID" small)")" "480x360"
# The window asked for with an empty title states an empty name; a short-lived
# untitled window of the toolkit may be mapped meanwhile, and states none.
empty_named_window() {
    local id
    for id in $(windows_of "$APP_PID"); do
        [[ "$(xdotool getwindowname "$id" 2>/dev/null)" == "" && "$(net_wm_name "$id")" == "" ]] &&
            xwininfo -id "$id" >/dev/null 2>&1 && { echo "$id"; return 0; }
    done
    return 1
}
wide=$(wait_until 10 empty_named_window || true)
check "width 9000 gives 7680, no height 800" "$(size "$wide")" "7680x800"
check "an empty title is an empty title" "$(net_wm_name "$wide")" ""
game=$(window_titled "$APP_PID" "$PERSIAN_NAME" || true)
check "no title gives the product name" "$(net_wm_name "$game")" "$PERSIAN_NAME"
check "no width gives 1280, height 5000 gives 4320" "$(size "$game")" "1280x4320"
check "900 x 700 as asked" "$(size "$(window_titled "$APP_PID" battle)")" "900x700"
check "defaults 1280 x 800" "$(size "$(window_titled "$APP_PID" alt)")" "1280x800"
check "the new window shares the main window's cookies" \
    "$(document_requests as=small | json_get - cookie)" "$cookie"
check "another port is accepted" "$(document_requests as=alt | json_get - port)" "8443"
r=$(drive caps 1 "$GO")
check "the address is opened in its normalised form" "$(json_get "$r" href)" "$PAGE?as=caps&x=a%20b"

# What the opened windows may call depends on their label; their page script
# names the compiled-in panel address and nothing else.
r=$(drive game 1 '[{"name": "call", "cmd": "velto_window_ctl", "args": {"op": "nothing"}}]')
check "velto-game can call nothing" "$(result "$r" call)" "error Command velto_window_ctl not allowed by ACL"
check "velto-game page script" "$(json_get "$r" globals.__VT_PANEL_URL)" "$COMPILED"
r=$(drive battle 1 '[{"name": "call", "cmd": "velto_window_ctl", "args": {"op": "nothing"}}]')
check "velto-battle-x reaches the command" "$(result "$r" call)" "error velto_window_ctl: unknown op"
check "velto-battle-x panel address" "$(json_get "$r" globals.__VT_PANEL_URL)" "$COMPILED"
check "velto-battle-x has no boot language" "$(json_get "$r" globals.__VT_BOOT_LANG)" "null"
check "velto-battle-x has no shell gate line" "$(json_get "$r" globals.__VT_SHELL_GATE)" "null"

# 2. Labels: an existing label (also "main") brings its window forward and opens,
#    navigates, resizes and retitles nothing; labels are sanitised and cut at 48.
x40=$(printf 'x%.0s' $(seq 40))
long="private-${x40}yyyyyyyyyyyy" # 60 allowed characters
before=$(windows_of "$APP_PID" | wc -l)
r=$(drive main 2 "$(steps \
    "$(open again "{\"url\": \"$PAGE?as=again\", \"label\": \"private-small\", \"title\": \"again\", \"width\": 1000, \"height\": 900}")" \
    "$(open main "{\"url\": \"$PAGE?as=main-again\", \"label\": \"main\", \"title\": \"main again\"}")" \
    "$(open punct "{\"url\": \"$PAGE?as=punct\", \"label\": \" a b!c\", \"title\": \"punct\"}")" \
    "$(open plain "{\"url\": \"$PAGE?as=plain\", \"label\": \"abc\", \"title\": \"plain\"}")" \
    "$(open nonascii "{\"url\": \"$PAGE?as=nonascii\", \"label\": \"$PERSIAN_NAME\", \"title\": \"nonascii\"}")" \
    "$(open empty "{\"url\": \"$PAGE?as=empty\", \"label\": \"\", \"title\": \"empty\"}")" \
    "$(open long "{\"url\": \"$PAGE?as=long\", \"label\": \"$long\", \"title\": \"long\"}")" \
    "$(open cut "{\"url\": \"$PAGE?as=cut\", \"label\": \"${long:0:48}\", \"title\": \"cut\"}")" \
    "$(open shorter "{\"url\": \"$PAGE?as=shorter\", \"label\": \"${long:0:47}\", \"title\": \"shorter\"}")")")
for s in again main punct plain nonascii empty long cut shorter; do check "label case $s (answer)" "$(result "$r" $s)" "ok null"; done
wait_until 10 window_titled "$APP_PID" shorter >/dev/null || true
check "three new windows (punct, long, shorter)" "$(windows_of "$APP_PID" | wc -l)" "$((before + 3))"
for t in again "main again" plain nonascii empty cut; do
    check "no window titled '$t'" "$(count_titled "$APP_PID" "$t")" "0"
done
for t in punct long shorter; do check "one window titled '$t'" "$(count_titled "$APP_PID" "$t")" "1"; done
check "the existing window kept its size" "$(size "$(window_titled "$APP_PID" small)")" "480x360"
check "the existing window kept its title" "$(count_titled "$APP_PID" small)" "1"
check "existing windows are not navigated" \
    "$(for q in again main-again plain nonascii empty cut; do document_requests "as=$q"; done | wc -l)" "0"

# 3. Refused addresses open nothing, with the command's own texts.
before=$(windows_of "$APP_PID" | wc -l)
FOREIGN="error velto_open_window: foreign host refused"
BAD="error velto_open_window: bad address"
rows=() wants=()
while IFS='|' read -r name url want; do
    rows+=("$(open "$name" "{\"url\": \"$url\"}")")
    wants+=("$name|$want")
done <<CASES
plain http|http://$VELTO_WEB_HOST/shell_commands/driven.html|$FOREIGN
foreign host|https://other.example/shell_commands/driven.html|$FOREIGN
host that begins with the web host|https://$VELTO_WEB_HOST.other.example/|$FOREIGN
host that ends with the web host|https://x$VELTO_WEB_HOST/|$FOREIGN
another subdomain|https://a.b.$VELTO_DOMAIN/|$FOREIGN
the app's own scheme|velto-app://localhost/index.html|$FOREIGN
bare path|/shell_commands/driven.html|$BAD
no scheme|$VELTO_WEB_HOST/shell_commands/driven.html|$BAD
empty address||$BAD
CASES
r=$(drive main 3 "$(steps "${rows[@]}")")
for w in "${wants[@]}"; do check "velto_open_window: ${w%%|*}" "$(result "$r" "${w%%|*}")" "${w#*|}"; done
check "refused addresses opened nothing" "$(windows_of "$APP_PID" | wc -l)" "$before"

# 4. velto_open_app_window: refusals in its own words, then a new instance of the
#    program with the normalised address as its only argument.
given="HTTPS://${VELTO_WEB_HOST^^}:443/shell_commands/driven.html?as=child&q=a b#top"
normalised="$PAGE?as=child&q=a%20b#top"
r=$(drive main 4 "[
  {\"name\": \"http\", \"cmd\": \"velto_open_app_window\", \"args\": {\"url\": \"http://$VELTO_WEB_HOST/app/work\"}},
  {\"name\": \"foreign\", \"cmd\": \"velto_open_app_window\", \"args\": {\"url\": \"https://other.example/app/work\"}},
  {\"name\": \"path\", \"cmd\": \"velto_open_app_window\", \"args\": {\"url\": \"/app/work\"}},
  {\"name\": \"new\", \"cmd\": \"velto_open_app_window\", \"args\": {\"url\": \"$given\"}}]")
check "velto_open_app_window: plain http" "$(result "$r" http)" "error foreign host refused"
check "velto_open_app_window: foreign host" "$(result "$r" foreign)" "error foreign host refused"
check "velto_open_app_window: bare path" "$(result "$r" path)" "error bad address"
check "velto_open_app_window: accepted (answer)" "$(result "$r" new)" "ok null"
# instances: the pids of this program other than the first, with their argv[1].
instances() {
    local p
    for p in /proc/[0-9]*; do
        [[ "$(readlink "$p/exe" 2>/dev/null)" == "$(readlink -f "$APP")" && ${p#/proc/} != "$APP_PID" ]] || continue
        printf '%s %s\n' "${p#/proc/}" "$(tr '\0' '\n' <"$p/cmdline" | sed -n 2p)"
    done
}
wait_until 10 prints_something instances || true
check "exactly one new instance, started with the normalised address" "$(instances | cut -d' ' -f2-)" "$normalised"
child=$(instances | cut -d' ' -f1)
r=$(drive child 1 '[{"name": "ready", "cmd": "velto_app_ready", "args": {}}]')
check "the new instance's page" "$(json_get "$r" href)" "$normalised"
check "the new instance's start address" "$(json_get "$r" globals.__VT_PANEL_URL)" "$normalised"
check "the new instance's main window passes its gate" "$(result "$r" ready)" "ok null"
check "the new instance's page request" "$(document_requests "as=child&q=a%20b" | json_get - host)" "$VELTO_WEB_HOST"
check "the new instance inherits the environment" \
    "$(tr '\0' '\n' <"/proc/$child/environ" | sed -n 's/^SHELL_COMMANDS_MARK=//p')" "from-the-first-instance"
check "the new instance inherits the working folder" "$(readlink "/proc/$child/cwd")" "$(readlink "/proc/$APP_PID/cwd")"
# Both instances' closers write to the one standard error.
check_true "the new instance inherits standard error" \
    wait_until 10 prints 2 grep -c '^splash: closed after' "$RIG_DIR/app.log"
kill "$child"
check_true "the new instance ends by its pid" wait_until 10 prints "" instances
check_true "this instance goes on" kill -0 "$APP_PID"

finish
