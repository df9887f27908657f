#!/usr/bin/env bash
# A normal start of the app against the platform stand-in, and the start-address
# rule as the page sees it. Runs inside the rig.
set -euo pipefail
source "$RIG_SRC/lib.sh"
work="$1"
terminal="$2"
compiled="https://$VELTO_WEB_HOST/app/work?standalone=1&sv=9.11.0.11"
failures=0
check() {  # check NAME ACTUAL EXPECTED
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: got [$2], want [$3]" >&2
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

# Starts the program with the given arguments, waits for the page's report number
# N, and stops it again. Its standard error goes to $RIG_DIR/app-N.log.
run_app() {  # run_app N PROGRAM ARGS...
  local n="$1"; shift
  "$@" 2>"$RIG_DIR/app-$n.log" &
  local pid=$!
  wait_for_report "$n" 40 >/dev/null || { echo "no report $n" >&2; cat "$RIG_DIR/app-$n.log" >&2; }
  APP_PID=$pid
}
stop_app() { kill "$APP_PID" 2>/dev/null || true; wait "$APP_PID" 2>/dev/null || true; }

# 1. No argument: the compiled-in panel, the splash closes on the page's ready signal.
run_app 1 env -u WEBKIT_DISABLE_COMPOSITING_MODE LANG=fa_IR.UTF-8 "$work"
report="$(report_file 1)"
check "panel address global" "$(json_get "$report" globals.__VT_PANEL_URL)" "$compiled"
check "boot language global" "$(json_get "$report" globals.__VT_BOOT_LANG)" "fa"
check "shell gate global" "$(json_get "$report" globals.__VT_SHELL_GATE)" "false"
check "page href" "$(json_get "$report" href)" "$compiled"
wait_until 15 grep -q "^splash: closed after" "$RIG_DIR/app-1.log" || true
line="$(grep '^splash: closed after' "$RIG_DIR/app-1.log" || true)"
echo "     $line"
case "$line" in
  "splash: closed after "*" ms (page ready)") echo "ok   splash closed on page ready" ;;
  *) echo "FAIL splash line: [$line]" >&2; failures=$((failures + 1)) ;;
esac
ms="$(sed -n 's/^splash: closed after \([0-9]*\) ms.*/\1/p' <<<"$line")"
[ "${ms:-0}" -ge 1500 ] && echo "ok   splash stayed at least 1500 ms" || { echo "FAIL splash ms $ms" >&2; failures=$((failures + 1)); }
# The main window is shown, maximized, with the Persian name as its title; the splash has gone.
wait_until 10 bash -c 'wmctrl -l | grep -c . | grep -qx 1' || true
check "one window left" "$(wmctrl -l | wc -l)" "1"
win="$(wmctrl -l | awk '{print $1}' | head -1)"
check "title" "$(xprop -id "$win" _NET_WM_NAME | sed 's/.*= "\(.*\)"/\1/')" "کاموشان"
# Maximized as the window manager reports it, in both directions.
maximized() { xprop -id "$win" _NET_WM_STATE | grep -q '_NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ\|_NET_WM_STATE_MAXIMIZED_HORZ, _NET_WM_STATE_MAXIMIZED_VERT'; }
wait_until 5 maximized && echo "ok   maximized" || { echo "FAIL not maximized: $(xprop -id "$win" _NET_WM_STATE)" >&2; failures=$((failures + 1)); }
# The WebKit defaults reach the web process: set where absent.
webproc="$(pgrep -f WebKitWebProcess | head -1 || true)"
if [ -n "$webproc" ]; then
  env_of() { tr '\0' '\n' < "/proc/$webproc/environ" | sed -n "s/^$1=//p"; }
  check "compositing default" "$(env_of WEBKIT_DISABLE_COMPOSITING_MODE)" "1"
  check "dmabuf kept" "$(env_of WEBKIT_DISABLE_DMABUF_RENDERER)" "1"
else
  echo "FAIL no web process" >&2; failures=$((failures + 1))
fi
screenshot "$RIG_DIR/main.png"
stop_app

# 2. Another panel's address on the same host, in capitals: kept verbatim.
given="HTTPS://WEB.VELTO.EXAMPLE/app/terminal?standalone=1"
run_app 2 "$work" "$given"
check "accepted address global" "$(json_get "$(report_file 2)" globals.__VT_PANEL_URL)" "$given"
stop_app

# 3. Refused addresses fall back to the compiled-in panel, silently.
run_app 3 "$work" "http://$VELTO_WEB_HOST/app/terminal"
check "plain http refused" "$(json_get "$(report_file 3)" globals.__VT_PANEL_URL)" "$compiled"
stop_app
run_app 4 "$work" "--x" "https://$VELTO_WEB_HOST/app/terminal"
check "second argument ignored" "$(json_get "$(report_file 4)" globals.__VT_PANEL_URL)" "$compiled"
stop_app

# 4. Each panel's executable opens its own panel.
run_app 5 "$terminal"
check "terminal panel" "$(json_get "$(report_file 5)" href)" "https://$VELTO_WEB_HOST/app/terminal?standalone=1&sv=9.11.0.11"
stop_app

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all start-up checks passed"
