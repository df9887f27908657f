#!/usr/bin/env bash
# The window states of velto_window_ctl as a desktop shows them: the rig's window
# manager (openbox) carries the requests out and reports the result, the states
# in _NET_WM_STATE, the frame in _NET_FRAME_EXTENTS, iconic windows in WM_STATE,
# the active window in _NET_ACTIVE_WINDOW; places and sizes are read with
# xwininfo. Runs inside the rig with the window manager. Argument: the velto-work
# executable.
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
ctl() { # ctl ARGS_JSON: runs velto_window_ctl in the controlled window, sets ANSWER
    N=$((N + 1))
    local r
    r=$(drive ctl "$N" "[{\"name\": \"op\", \"cmd\": \"velto_window_ctl\", \"args\": $1}]")
    ANSWER=$(result "$r" op)
}
# What the window manager reports of the controlled window.
states() { states_of "$CTL"; }
frame() { frame_of "$CTL"; }
outer() { outer_of "$CTL"; }
wm_state() { xprop -id "$CTL" WM_STATE | sed -n 's/.*window state: *//p'; }
map_state() { xwininfo -id "$CTL" | sed -n 's/.*Map State: *//p'; }
active() { xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# *//p'; }
becomes() { # becomes WANT COMMAND...: waits briefly for COMMAND to print WANT, prints it
    local want=$1
    shift
    wait_until 5 prints "$want" "$@" || true
    "$@"
}
# The work area (the whole 1280x1024 screen: no panels, no margins).
read -r _ _ AREA_W AREA_H < <(xprop -root _NET_WORKAREA | sed -n 's/.* = *//p' | tr ',' ' ')
check "the work area is the screen" "${AREA_W}x${AREA_H}" "1280x1024"

# A new window: decorated, in no state, the size it asked for.
check_true "a frame with a title bar" wait_until 5 bash -c "[[ \$(xprop -id $CTL _NET_FRAME_EXTENTS) =~ =\ [1-9][0-9]*,\ [1-9][0-9]*,\ [1-9][0-9]*,\ [1-9] ]]"
DECORATED=$(frame)
IFS=, read -r FL _ FT _ <<<"$DECORATED"
check "no state at first" "$(states)" ""
check "the size it asked for" "$(size "$CTL")" "700x500"

# "size": the inside gets the asked size and the shell centres it on the work
# area; the window manager puts the frame's corner at that place (north-west
# gravity), so the inside sits the frame's left and top widths further in.
centred() { # centred W H: the inside's geometry of a centred W x H window
    echo "${1}x${2}+$(((AREA_W - $1) / 2 + FL))+$(((AREA_H - $2) / 2 + FT))"
}
ctl '{"op": "size", "width": 640, "height": 480}'
check "size 640 x 480 (answer)" "$ANSWER" "ok null"
check "size 640 x 480: centred" "$(becomes "$(centred 640 480)" geometry "$CTL")" "$(centred 640 480)"

# On top, and no longer.
ctl '{"op": "ontop"}'
check "ontop (answer)" "$ANSWER" "ok null"
check "ontop: above the others" "$(becomes ABOVE states)" "ABOVE"
ctl '{"op": "notontop"}'
check "notontop (answer)" "$ANSWER" "ok null"
check "notontop: no state" "$(becomes "" states)" ""

# The frame goes and comes back; the inside keeps its size.
ctl '{"op": "frameless"}'
check "frameless (answer)" "$ANSWER" "ok null"
check "frameless: no frame" "$(becomes 0,0,0,0 frame)" "0,0,0,0"
check "frameless: the inside keeps its size" "$(size "$CTL")" "640x480"
ctl '{"op": "framed"}'
check "framed (answer)" "$ANSWER" "ok null"
check "framed: the frame again" "$(becomes "$DECORATED" frame)" "$DECORATED"

# Maximized: both directions, the frame fills the work area.
ctl '{"op": "maximize"}'
check "maximize (answer)" "$ANSWER" "ok null"
check "maximize: both directions" "$(becomes "MAXIMIZED_HORZ MAXIMIZED_VERT" states)" "MAXIMIZED_HORZ MAXIMIZED_VERT"
check "maximize: fills the work area" "$(becomes "${AREA_W}x${AREA_H}+0+0" outer)" "${AREA_W}x${AREA_H}+0+0"

# "size" restores it first: no state, the default 1280 x 800, centred.
ctl '{"op": "size"}'
check "size after maximize (answer)" "$ANSWER" "ok null"
check "size after maximize: no state" "$(becomes "" states)" ""
check "size after maximize: 1280 x 800, centred" "$(becomes "$(centred 1280 800)" geometry "$CTL")" "$(centred 1280 800)"

# Full screen: the state, the whole screen, no frame.
ctl '{"op": "fullscreen"}'
check "fullscreen (answer)" "$ANSWER" "ok null"
check "fullscreen: the state" "$(becomes FULLSCREEN states)" "FULLSCREEN"
check "fullscreen: covers the screen" "$(becomes 1280x1024+0+0 geometry "$CTL")" "1280x1024+0+0"
check "fullscreen: no frame" "$(frame)" "0,0,0,0"
ctl '{"op": "size", "width": 640, "height": 480}'
check "size after full screen (answer)" "$ANSWER" "ok null"
check "size after full screen: no state" "$(becomes "" states)" ""

# Maximized, then full screen: "size" leaves both (the window manager lists only
# the full screen while it lasts).
ctl '{"op": "maximize"}'
check "maximize again" "$(becomes "MAXIMIZED_HORZ MAXIMIZED_VERT" states)" "MAXIMIZED_HORZ MAXIMIZED_VERT"
ctl '{"op": "fullscreen"}'
check "full screen over maximized" "$(becomes FULLSCREEN states)" "FULLSCREEN"
ctl '{"op": "size", "width": 640, "height": 480}'
check "size after both (answer)" "$ANSWER" "ok null"
check "size after both: no state" "$(becomes "" states)" ""
check "size after both: framed again" "$(becomes "$DECORATED" frame)" "$DECORATED"
check "size after both: 640 x 480, centred" "$(becomes "$(centred 640 480)" geometry "$CTL")" "$(centred 640 480)"

# Minimized: hidden and iconic; a minimized page keeps running its timers (the
# driver polls), and "front" brings the window back and gives it the focus.
ctl '{"op": "minimize"}'
check "minimize (answer)" "$ANSWER" "ok null"
check "minimize: hidden" "$(becomes HIDDEN states)" "HIDDEN"
check "minimize: iconic" "$(becomes Iconic wm_state)" "Iconic"
check "minimize: not viewable" "$(becomes IsUnMapped map_state)" "IsUnMapped"
ctl '{"op": "front"}'
check "front (answer)" "$ANSWER" "ok null"
check "front: no state" "$(becomes "" states)" ""
check "front: normal again" "$(becomes Normal wm_state)" "Normal"
check "front: viewable" "$(becomes IsViewable map_state)" "IsViewable"
check "front: the active window" "$(becomes "$(printf '0x%x' "$CTL")" active)" "$(printf '0x%x' "$CTL")"
check "front: listed by the window manager" "$(wmctrl -l | awk -v id="$(printf '0x%08x' "$CTL")" '$1 == id {print "listed"}')" "listed"

finish
