#!/usr/bin/env bash
# velto_window_ctl through the real program, without a window manager: X applies
# sizes and positions as asked, and the state requests (on top, maximize,
# minimize, full screen) are the client messages a window manager would act on,
# recorded by x_requests.py. Runs inside the rig. Argument: the velto-work executable.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1
WEB="https://$VELTO_WEB_HOST"

"$RIG_PYTHON" "$(dirname "$0")/x_requests.py" >"$RIG_DIR/x_requests.jsonl" &
watcher=$!
trap 'kill "$watcher" 2>/dev/null || true' EXIT
wait_until 10 grep -qs ready "$RIG_DIR/x_requests.jsonl"
add_page app/work.html <"$FIX/driven.html"
start_app app.log

# The controlled window, and a bystander that no command of the other may touch.
r=$(drive main 1 "[
  {\"name\": \"ctl\", \"cmd\": \"velto_open_window\", \"args\": {\"url\": \"$WEB/shell_commands/driven.html?as=ctl\", \"label\": \"private-ctl\", \"title\": \"ctl\", \"width\": 700, \"height\": 500}},
  {\"name\": \"other\", \"cmd\": \"velto_open_window\", \"args\": {\"url\": \"$WEB/shell_commands/driven.html?as=other\", \"label\": \"private-other\", \"title\": \"other\", \"width\": 600, \"height\": 400}}]")
check "open the controlled window" "$(result "$r" ctl)" "ok null"
wait_until 10 window_titled "$APP_PID" ctl >/dev/null
wait_until 10 window_titled "$APP_PID" other >/dev/null
CTL=$(window_titled "$APP_PID" ctl)
OTHER=$(window_titled "$APP_PID" other)
other_before=$(geometry "$OTHER")

N=0
# ctl ARGS_JSON: runs velto_window_ctl with these arguments in the controlled
# window and sets ANSWER to its answer ("ok null", "error TEXT").
ctl() {
    N=$((N + 1))
    local r
    r=$(drive ctl "$N" "[{\"name\": \"op\", \"cmd\": \"velto_window_ctl\", \"args\": $1}]")
    ANSWER=$(result "$r" op)
}
# geometry_becomes ID WANT: waits briefly for the window to take that geometry.
geometry_becomes() { wait_until 5 prints "$2" geometry "$1" || true; geometry "$1"; }

# 1. "size": clamped to 320..7680 x 240..4320, default 1280x800, then centred on
#    the 1280x1024 screen.
while IFS='|' read -r name args want; do
    ctl "$args"
    check "size: $name (answer)" "$ANSWER" "ok null"
    check "size: $name" "$(geometry_becomes "$CTL" "$want")" "$want"
done <<'CASES'
100 x 100 is raised to 320 x 240|{"op": "size", "width": 100, "height": 100}|320x240+480+392
no numbers give 1280 x 800|{"op": "size"}|1280x800+0+112
null numbers count as absent|{"op": "size", "width": null, "height": null}|1280x800+0+112
width 10000 and no height give 7680 x 800|{"op": "size", "width": 10000}|7680x800+-3200+112
width -5 and height 5000 give 320 x 4320|{"op": "size", "width": -5, "height": 5000}|320x4320+480+-1648
640 x 480 as asked|{"op": "size", "width": 640, "height": 480}|640x480+320+272
CASES
# A fractional width reaches the window unclamped and undefaulted; X sizes whole pixels.
ctl '{"op": "size", "width": 1000.5, "height": 600}'
check "size: 1000.5 x 600 (answer)" "$ANSWER" "ok null"
wait_until 5 bash -c "xwininfo -id $CTL | grep -q 'Height: 600'" || true
case "$(size "$CTL")" in
1000x600 | 1001x600) echo "ok   size: 1000.5 x 600 gives $(size "$CTL")" ;;
*) check "size: 1000.5 x 600" "$(size "$CTL")" "1000x600 or 1001x600" ;;
esac
ctl '{"op": "size", "width": 640, "height": 480}'
check "size: 640 x 480 again" "$ANSWER" "ok null"
geometry_becomes "$CTL" 640x480+320+272 >/dev/null

# 2. The frame: GTK states the decorations in _MOTIF_WM_HINTS (flags 0x2, the
#    third value is the decorations).
decorations() { xprop -id "$CTL" _MOTIF_WM_HINTS | sed -n 's/.* = 0x2, [^,]*, \(0x[0-9a-f]*\),.*/\1/p'; }
ctl '{"op": "frameless"}'
check "frameless (answer)" "$ANSWER" "ok null"
wait_until 5 prints 0x0 decorations || true
check "frameless: no decorations" "$(decorations)" "0x0"
ctl '{"op": "framed"}'
check "framed (answer)" "$ANSWER" "ok null"
wait_until 5 prints 0x1 decorations || true
check "framed: all decorations" "$(decorations)" "0x1"

# 3. State requests of the controlled window, in order.
requests_of() {
    "$RIG_PYTHON" - "$RIG_DIR/x_requests.jsonl" "$CTL" <<'PY'
import json, sys
names = {0: "remove", 1: "add", 2: "toggle"}
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r.get("window") != int(sys.argv[2]):
        continue
    if r["type"] == "WM_CHANGE_STATE":
        print("iconify" if r["state"] == 3 else "change-state %d" % r["state"])
    else:
        print(names.get(r["action"], "?") + " " + " ".join(a.replace("_NET_WM_STATE_", "") for a in r["atoms"]))
PY
}
# state_op OP WANT...: runs OP and expects exactly these new requests.
state_op() {
    local op=$1 before after want
    shift
    before=$(requests_of | wc -l)
    ctl "{\"op\": \"$op\"}"
    check "$op (answer)" "$ANSWER" "ok null"
    want=$(printf '%s\n' "$@")
    new_requests() { requests_of | tail -n +$((before + 1)); }
    wait_until 5 prints "$want" new_requests || true
    after=$(new_requests)
    check "$op: requests" "$after" "$want"
}
# GTK drops "below" before it asks for "above".
state_op ontop "remove BELOW" "add ABOVE"
state_op notontop "remove ABOVE"
state_op maximize "add MAXIMIZED_VERT MAXIMIZED_HORZ"
state_op fullscreen "add FULLSCREEN"
state_op minimize "iconify"
# "size" leaves full screen, then maximized, before it sizes.
state_op size "remove FULLSCREEN" "remove MAXIMIZED_VERT MAXIMIZED_HORZ"
check "size after full screen and maximize" "$(geometry_becomes "$CTL" 1280x800+0+112)" "1280x800+0+112"

# 4. "front" shows and focuses the calling window.
xdotool windowfocus --sync "$OTHER" 2>/dev/null || true
ctl '{"op": "front"}'
check "front (answer)" "$ANSWER" "ok null"
wait_until 5 prints "$CTL" xdotool getwindowfocus || true
check "front: the window has the focus" "$(xdotool getwindowfocus)" "$CTL"

# 5. Only the exact words are operations; argument errors refuse even "close".
before=$(geometry "$CTL")
while IFS='|' read -r name args want; do
    ctl "$args"
    check "$name" "$ANSWER" "$want"
done <<'CASES'
capital letter|{"op": "Size"}|error velto_window_ctl: unknown op
leading blank|{"op": " size"}|error velto_window_ctl: unknown op
trailing blank|{"op": "close "}|error velto_window_ctl: unknown op
upper case close|{"op": "CLOSE"}|error velto_window_ctl: unknown op
empty op|{"op": ""}|error velto_window_ctl: unknown op
another word|{"op": "restore"}|error velto_window_ctl: unknown op
bad width refuses close|{"op": "close", "width": "wide"}|error invalid args `width` for command `velto_window_ctl`: expected a number, found a string
bad height refuses close|{"op": "close", "height": true}|error invalid args `height` for command `velto_window_ctl`: expected a number, found the boolean true
op not a text|{"op": 5}|error invalid args `op` for command `velto_window_ctl`: expected a string, found the number 5
no op|{}|error invalid args `op` for command `velto_window_ctl`: command velto_window_ctl missing required key op
CASES
check "refused ops changed nothing" "$(geometry "$CTL")" "$before"
check "the other window was never touched" "$(geometry "$OTHER")" "$other_before"

# 6. "close" (its numbers read and ignored) closes the calling window only; its
#    page goes with it, so no answer comes back.
N=$((N + 1))
set_plan "ctl.$N" '{"steps": [{"name": "op", "cmd": "velto_window_ctl", "args": {"op": "close", "width": 1, "height": 1}}]}'
exists() { xwininfo -id "$1" >/dev/null 2>&1; }
check_true "close: the window is gone" wait_until 10 not exists "$CTL"
check_true "close: the other window stays" exists "$OTHER"
check "close: the main window stays" "$(count_titled "$APP_PID" Kamushan)" "1"

finish
