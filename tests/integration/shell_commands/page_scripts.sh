#!/usr/bin/env bash
# The main window's page script carries the start address, which may come from the
# command line: hostile text there must arrive as the same text in the page and
# run nothing. Runs inside the rig. Argument: the velto-work executable.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1

# Quotes, a backslash, a line feed, a carriage return, a tab, U+0001, U+2028, a
# closing script tag: each would end the string literal or the line if copied
# as it is. The address still parses as https on the web host, so start-up takes it.
hostile=$(printf 'https://%s/shell_commands/driven.html?as=hostile&x=";window.__pwned=1;//\\\n"+(window.__pwned=2)+"\r\t\001\xe2\x80\xa8</script><script>window.__pwned=3</script>\\' "$VELTO_WEB_HOST")
start_app app.log "$hostile"
r=$(drive hostile 1 '[{"name": "pwned", "js": "return window.__pwned === undefined ? \"nothing ran\" : String(window.__pwned)"},
                      {"name": "panel", "js": "return window.__VT_PANEL_URL"}]')
check "the hostile address ran nothing" "$(result "$r" pwned)" "ok nothing ran"
check_true "the page got the address byte for byte" test "$(result "$r" panel)" = "ok $hostile"
check "the rest of the page script ran" "$(json_get "$r" globals.__VT_SHELL_GATE)" "false"
check "the boot language line ran" "$(json_get "$r" globals.__VT_BOOT_LANG)" ""
kill "$APP_PID"
wait "$APP_PID" 2>/dev/null || true

# Bytes that are not UTF-8: WebKit would drop a script holding them whole. The page
# gets U+FFFD for them, as in the address it loaded, and its globals and ready
# signal work, so the splash closes on the page's ready and not on the time-out.
FFFD=$(printf '\xef\xbf\xbd')
start=$(now)
start_app bytes.log "$(printf 'https://%s/shell_commands/driven.html?as=bytes&q=\xff\xfe' "$VELTO_WEB_HOST")"
r=$(drive bytes 1 '[{"name": "href", "js": "return location.href"},
                    {"name": "bridge", "js": "return window.__VELTO_DESKTOP__ === true"}]')
ready_in_time=no
within_limit "$start" && ready_in_time=yes
check "the page got U+FFFD for bytes that are not UTF-8" "$(json_get "$r" globals.__VT_PANEL_URL)" \
    "https://$VELTO_WEB_HOST/shell_commands/driven.html?as=bytes&q=$FFFD$FFFD"
check "the address it loaded reads them so too" "$(result "$r" href)" \
    "ok https://$VELTO_WEB_HOST/shell_commands/driven.html?as=bytes&q=%EF%BF%BD%EF%BF%BD"
check "the shell gate line ran" "$(json_get "$r" globals.__VT_SHELL_GATE)" "false"
check "the desktop bridge ran" "$(result "$r" bridge)" "ok true"
wait_until 15 prints_something closer_line bytes.log || true
echo "     $(closer_line bytes.log)"
if [[ $ready_in_time == yes ]]; then
    check "the splash closed on the page's ready" "$(closer_word bytes.log)" "page ready"
else
    skip "the splash closed on the page's ready" "the page got there after 8 s"
fi

finish
