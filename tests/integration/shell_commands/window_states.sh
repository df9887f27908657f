#!/usr/bin/env bash
# The window states of velto_window_ctl as a window manager carries them out
# (matchbox: full screen and minimize; it keeps no maximized or on-top state and
# makes application windows fill the screen). Runs inside the rig with the window
# manager. Argument: the velto-work executable.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1
WEB="https://$VELTO_WEB_HOST"
add_page app/work.html <"$FIX/driven.html"
start_app app.log

r=$(drive main 1 "[{\"name\": \"ctl\", \"cmd\": \"velto_open_window\", \"args\": {\"url\": \"$WEB/shell_commands/driven.html?as=ctl\", \"label\": \"private-ctl\", \"title\": \"ctl\", \"width\": 700, \"height\": 500}}]")
check "open the controlled window" "$(result "$r" ctl)" "ok null"
wait_until 10 window_titled "$APP_PID" ctl >/dev/null
CTL=$(window_titled "$APP_PID" ctl)

N=0
ctl() { # ctl OP: sets ANSWER
    N=$((N + 1))
    local r
    r=$(drive ctl "$N" "[{\"name\": \"op\", \"cmd\": \"velto_window_ctl\", \"args\": {\"op\": \"$1\"}}]")
    ANSWER=$(result "$r" op)
}
net_state() { xprop -id "$CTL" _NET_WM_STATE | sed -n 's/^_NET_WM_STATE(ATOM) = *//p'; }
wm_state() { xprop -id "$CTL" WM_STATE | sed -n 's/.*window state: *//p'; }
map_state() { xwininfo -id "$CTL" | sed -n 's/.*Map State: *//p'; }
becomes() { # becomes WANT COMMAND...: waits briefly for COMMAND to print WANT, prints it
    local want=$1
    shift
    wait_until 5 prints "$want" "$@" || true
    "$@"
}
normal_geometry=$(geometry "$CTL")

ctl fullscreen
check "fullscreen (answer)" "$ANSWER" "ok null"
check "fullscreen: the state" "$(becomes _NET_WM_STATE_FULLSCREEN net_state)" "_NET_WM_STATE_FULLSCREEN"
check "fullscreen: covers the screen" "$(becomes 1280x1024+0+0 geometry "$CTL")" "1280x1024+0+0"

ctl size
check "size (answer)" "$ANSWER" "ok null"
check "size leaves full screen" "$(becomes "" net_state)" ""
check "size: the window manager's placement again" "$(becomes "$normal_geometry" geometry "$CTL")" "$normal_geometry"

ctl minimize
check "minimize (answer)" "$ANSWER" "ok null"
check "minimize: iconic" "$(becomes Iconic wm_state)" "Iconic"
viewable() { test "$(map_state)" = IsViewable; }
check_true "minimize: not viewable" wait_until 5 not viewable

# A minimized page keeps running its timers (the driver polls); "front" brings it back.
ctl front
check "front (answer)" "$ANSWER" "ok null"
check "front: normal again" "$(becomes Normal wm_state)" "Normal"
check "front: viewable" "$(becomes IsViewable map_state)" "IsViewable"
check "front: listed by the window manager" "$(wmctrl -l | awk -v id="$(printf '0x%08x' "$CTL")" '$1 == id {print "listed"}')" "listed"

finish
