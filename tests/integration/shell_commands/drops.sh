#!/usr/bin/env bash
# A file dragged with the real pointer onto the program's two windows: the splash
# takes drops itself (it declines them, and its page never sees them), while the
# main window leaves them to its page, whose own drop handler gets the file. Runs
# inside the rig without a window manager, so the windows stay where the program
# puts them. Arguments: the velto-work executable, the x_drag_file helper.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1
DRAG=$2

main_window() { # the main window: mapped, and not the splash
    local id
    for id in $(windows_of "$APP_PID"); do
        [[ "$(size "$id")" != 640x400 ]] && { echo "$id"; return 0; }
    done
    return 1
}
# painted ID: the window shows something other than black (the splash's page is
# drawn on black, and a view that lost its page shows black alone).
painted() {
    local brightest
    brightest=$(xwd -id "$1" -silent 2>/dev/null | /usr/bin/convert xwd:- -format '%[fx:maxima]' info: 2>/dev/null) || return 1
    [[ -n $brightest && $brightest != 0 ]]
}
# middle ID: "X Y", the middle of the window in root coordinates.
middle() { geometry "$1" | awk -F'[x+]' '{ printf "%d %d\n", $3 + $1 / 2, $4 + $2 / 2 }'; }
# drag_onto ID: drags the file onto the middle of window ID from the screen's
# bottom right corner, which neither window covers; prints what the helper saw.
drag_onto() {
    local xy
    xy=$(middle "$1")
    # shellcheck disable=SC2086  # "X Y" are two arguments
    "$DRAG" "$URI" 1200 980 $xy || true
}

printf 'a dropped file\n' >"$HOME/dropped.txt"
URI="file://$HOME/dropped.txt"
# The panel page reports its readiness itself, so the splash stays up until the
# test lets it go (or the closer's 8 s have passed).
add_page app/work.html <"$FIX/driven-manual.html"
start_app drops.log
wait_until 20 splash_window >/dev/null
splash=$(splash_window)
wait_until 10 painted "$splash" || true
got=$(drag_onto "$splash")
sleep 0.5
if [[ -n "$(closer_line drops.log)" ]]; then
    skip "the splash declines a dropped file" "the closer had given up waiting already"
else
    check "the splash declines a dropped file" "$got" declined
    check_true "the splash still shows its page" painted "$splash"
fi

# The page takes drops (it cancels dragover, as a page with a drop zone does),
# then lets the splash go.
r=$(drive main 1 '[{"name": "listen", "js": "window.__drops = []; document.addEventListener(\"dragover\", (e) => e.preventDefault()); document.addEventListener(\"drop\", (e) => { e.preventDefault(); window.__drops.push(Array.from(e.dataTransfer.types)); }); return true"},
                   {"name": "ready", "cmd": "velto_app_ready", "args": {}}]')
check "main: the page listens" "$(result "$r" listen)" "ok true"
check_true "main: the window is shown" wait_until 20 main_window
check_true "main: the splash is gone" wait_until 10 not splash_window
check "main leaves a dropped file to its page" "$(drag_onto "$(main_window)")" dropped
r=$(drive main 2 '[{"name": "drops", "js": "return window.__drops.length === 1 && window.__drops[0].includes(\"text/uri-list\")"},
                   {"name": "where", "js": "return location.pathname"}]')
check "main: the page's drop handler got the file" "$(result "$r" drops)" "ok true"
check "main: the view stayed on its page" "$(result "$r" where)" "ok /app/work"

finish
