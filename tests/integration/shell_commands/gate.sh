#!/usr/bin/env bash
# The page gate and the ready commands through the real program: only the window
# labelled "main" showing an https page of the platform's web host passes; the
# access table refuses some callers before the gate. Runs inside the rig, no
# window manager. Argument: the velto-work executable.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1
WEB="https://$VELTO_WEB_HOST"
GATE="gate: not the application's own page"
READY="ready: not the application's own page"
acl() { echo "error Command $1 not allowed by ACL"; }
GATE_STEPS='[{"name": "open", "cmd": "velto_gate_open", "args": {}},
             {"name": "show", "cmd": "velto_gate_show", "args": {}},
             {"name": "ready", "cmd": "velto_app_ready", "args": {}}]'
# expect_gate WHERE REPORT OPEN SHOW READY: the three answers of GATE_STEPS.
expect_gate() {
    check "$1: velto_gate_open" "$(result "$2" open)" "$3"
    check "$1: velto_gate_show" "$(result "$2" show)" "$4"
    check "$1: velto_app_ready" "$(result "$2" ready)" "$5"
}
# The main window: mapped, titled as the app, and not the 640x400 splash.
main_mapped() {
    local id
    for id in $(windows_of "$APP_PID"); do
        [[ "$(xdotool getwindowname "$id")" == Kamushan && "$(size "$id")" != 640x400 ]] && return 0
    done
    return 1
}

# The panel page reports its readiness itself, so nothing shows the main window
# before the page's own calls do.
add_page app/work.html <"$FIX/driven-manual.html"
# The plain-http page of case 4 comes from a small server of this test on port 80.
"$RIG_PYTHON" -m http.server 80 --bind 127.0.0.1 --directory "$FIX" >"$RIG_DIR/http.log" 2>&1 &
wait_until 10 curl -sf -o /dev/null "http://$VELTO_WEB_HOST/http-gate.html"
start=$(now)
start_app app.log
wait_for_request /rig/plan 30 >/dev/null
# Until the closer gives up (8 s), only the page's own calls can show the main
# window; once it has written its line, it may have shown it itself.
hidden_before_closer() { # hidden_before_closer NAME EXPECT_MAPPED
    local mapped=no
    main_mapped && mapped=yes
    if [[ -n "$(closer_line app.log)" ]]; then
        skip "$1" "the closer had given up waiting already"
    else
        check "$1" "$mapped" "$2"
    fi
}
hidden_before_closer "main window hidden at first" no

# 1. The main window on the panel page passes; velto_gate_open shows it, and a
#    repeated ready is answered null again.
r=$(drive main 1 '[{"name": "open", "cmd": "velto_gate_open", "args": {}}]')
check "main on the panel: velto_gate_open" "$(result "$r" open)" "ok null"
wait_until 10 main_mapped || true
hidden_before_closer "velto_gate_open showed the main window" yes
r=$(drive main 2 '[{"name": "show", "cmd": "velto_gate_show", "args": {}},
                   {"name": "ready", "cmd": "velto_app_ready", "args": {}},
                   {"name": "ready again", "cmd": "velto_app_ready", "args": {}}]')
ready_in_time=no
within_limit "$start" && ready_in_time=yes
check "main on the panel: velto_gate_show (already visible)" "$(result "$r" show)" "ok null"
check "main on the panel: velto_app_ready" "$(result "$r" ready)" "ok null"
check "main on the panel: velto_app_ready again" "$(result "$r" "ready again")" "ok null"
wait_until 15 prints_something closer_line app.log || true
if [[ $ready_in_time == yes ]]; then
    check "the closer saw the page's own ready" "$(closer_word app.log)" "page ready"
else
    skip "the closer saw the page's own ready" "the page got there after 8 s"
fi

# 2. Other windows on the platform's web host: a label the access table admits
#    ("private-…", "velto-battle-…") is refused by the gate; "Main" by the table.
r=$(drive main 3 "[
  {\"name\": \"p\", \"cmd\": \"velto_open_window\", \"args\": {\"url\": \"$WEB/shell_commands/driven.html?as=private\", \"label\": \"private-1\", \"title\": \"private\"}},
  {\"name\": \"b\", \"cmd\": \"velto_open_window\", \"args\": {\"url\": \"$WEB/shell_commands/driven.html?as=battle\", \"label\": \"velto-battle-1\", \"title\": \"battle\"}},
  {\"name\": \"m\", \"cmd\": \"velto_open_window\", \"args\": {\"url\": \"$WEB/shell_commands/driven.html?as=capital\", \"label\": \"Main\", \"title\": \"capital\"}}]")
for s in p b m; do check "open window $s" "$(result "$r" $s)" "ok null"; done
expect_gate "private-1 on the web host" "$(drive private 1 "$GATE_STEPS")" "error $GATE" "error $GATE" "error $READY"
expect_gate "velto-battle-1 on the web host" "$(drive battle 1 "$GATE_STEPS")" "error $GATE" "error $GATE" "error $READY"
expect_gate "Main on the web host" "$(drive capital 1 "$GATE_STEPS")" \
    "$(acl velto_gate_open)" "$(acl velto_gate_show)" "$(acl velto_app_ready)"

# 3. The main window navigates on; the gate judges the page it shows now.
r=$(drive main 4 "$GO" "https://a.b.$VELTO_DOMAIN/shell_commands/driven.html?as=sub")
r=$(drive sub 1 "$GATE_STEPS" "https://$VELTO_GLOBE_HOST/shell_commands/driven.html?as=globe")
check "deeper subdomain page href" "$(json_get "$r" href)" "https://a.b.$VELTO_DOMAIN/shell_commands/driven.html?as=sub"
expect_gate "main on a deeper subdomain (table admits, gate refuses)" "$r" "error $GATE" "error $GATE" "error $READY"
r=$(drive globe 1 "$GATE_STEPS" "$WEB:8443/shell_commands/driven.html?as=alt")
expect_gate "main on the globe host" "$r" "error $GATE" "error $GATE" "error $READY"
r=$(drive alt 1 "$GATE_STEPS" "https://other.example/shell_commands/driven.html?as=foreign")
expect_gate "main on the web host at another port" "$r" \
    "$(acl velto_gate_open)" "$(acl velto_gate_show)" "$(acl velto_app_ready)"
r=$(drive foreign 1 "$GATE_STEPS" "$WEB/shell_commands/driven.html?as=back")
expect_gate "main on a foreign host" "$r" \
    "$(acl velto_gate_open)" "$(acl velto_gate_show)" "$(acl velto_app_ready)"
# Back on the platform's page, the same window passes again.
r=$(drive back 1 "$GATE_STEPS" "http://$VELTO_WEB_HOST/http-gate.html?origin=$WEB")
expect_gate "main back on the web host" "$r" "ok null" "ok null" "ok null"

# 4. Plain http on the web host: refused by the table.
r=$(wait_report http-gate 30)
check "http page href" "$(json_get "$r" href)" "http://$VELTO_WEB_HOST/http-gate.html?origin=$WEB"
expect_gate "main on an http page of the web host" "$r" \
    "$(acl velto_gate_open)" "$(acl velto_gate_show)" "$(acl velto_app_ready)"

finish
