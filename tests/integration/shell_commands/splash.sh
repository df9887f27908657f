#!/usr/bin/env bash
# The splash end to end, with a panel page that reports its readiness itself:
# the splash's window and the user-interface language it shows, the main window
# hidden until the closer shows it, a ready call from any other window that does
# not count, and a page that never reports ready getting its main window after
# the 8-second limit, also when the user has closed the splash already. Runs
# inside the rig with its window manager, so the windows' sizes, places, frames
# and states are judged as a desktop shows them. Argument: the velto-work
# executable.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1
WEB="https://$VELTO_WEB_HOST"

main_window() { # the main window: mapped, titled as the app, not the splash
    local id
    for id in $(windows_of "$APP_PID"); do
        [[ "$(xdotool getwindowname "$id")" == "$TITLE" && "$(size "$id")" != 640x400 ]] && { echo "$id"; return 0; }
    done
    return 1
}
# shoot FILE: the splash's picture without its moving progress bar (the bottom
# 60 rows), once it has painted (it starts black) and two pictures in a row agree
# (its fade-in is over). Prints the picture's digest; fails when the splash went
# away first.
shoot() {
    local id prev="" now="" brightest
    id=$(splash_window) || return 1
    for _ in $(seq 100); do
        xwd -id "$id" -silent 2>/dev/null | /usr/bin/convert xwd:- -crop 640x340+0+0 +repage "$1" 2>/dev/null || return 1
        brightest=$(/usr/bin/convert "$1" -format '%[fx:maxima.r+maxima.g+maxima.b]' info:)
        now=$(/usr/bin/convert "$1" rgb:- | md5sum)
        [[ $brightest != 0 && $now == "$prev" ]] && { echo "$now"; return 0; }
        prev=$now
        sleep 0.1
    done
    return 1
}
# main_hidden_until_closer NAME LOG: the main window is not shown while the closer
# has not written its line (it writes it before it shows the window).
main_hidden_until_closer() {
    local mapped=no
    main_window >/dev/null && mapped=yes
    if [[ -n "$(closer_line "$2")" ]]; then
        skip "$1" "the closer had given up waiting already"
    else
        check "$1" "$mapped" no
    fi
}

# 1. Persian; the page calls velto_app_ready itself, and only then does the closer
#    show the main window.
add_page app/work.html <"$FIX/driven-manual.html"
start=$(now)
start_app run1.log LC_ALL=fa_IR.UTF-8 LANGUAGE=fa
wait_until 20 splash_window >/dev/null
splash=$(splash_window)
TITLE=$(xdotool getwindowname "$splash") # both windows bear the app's name
check "splash title" "$TITLE" "کاموشان"
# 640 x 400, fixed, centred on the 1280 x 1024 screen, no frame, on top, no
# task-bar entry: as the window manager placed, framed and marked it.
check "splash geometry" "$(wait_until 5 prints 640x400+320+312 geometry "$splash" || true; geometry "$splash")" "640x400+320+312"
hints=$(xprop -id "$splash" WM_NORMAL_HINTS)
check_true "splash cannot be made smaller" grep -q "minimum size: 640 by 400" <<<"$hints"
check_true "splash cannot be made larger" grep -q "maximum size: 640 by 400" <<<"$hints"
check "splash has no frame" "$(frame_of "$splash")" "0,0,0,0"
check "splash stays on top, in no task bar or pager" "$(states_of "$splash")" "ABOVE SKIP_PAGER SKIP_TASKBAR"
main_hidden_until_closer "fa: the main window is hidden while the page is not ready" run1.log
fa_picture=$(shoot "$RIG_DIR/splash-fa.png" || echo none)
r=$(drive main 1 '[{"name": "navigator", "js": "return navigator.language"},
                   {"name": "ready", "cmd": "velto_app_ready", "args": {}}]')
ready_in_time=no
within_limit "$start" && ready_in_time=yes
check "fa: boot language" "$(json_get "$r" globals.__VT_BOOT_LANG)" "fa"
check "fa: velto_app_ready" "$(result "$r" ready)" "ok null"
nav_fa=$(result "$r" navigator)
wait_until 15 prints_something closer_line run1.log || true
echo "     $(closer_line run1.log)"
if [[ $ready_in_time == yes ]]; then
    check "fa: the closer saw the page's ready" "$(closer_word run1.log)" "page ready"
    check_true "fa: the splash stayed at least 1.5 s" test "$(closer_ms run1.log)" -ge 1500
else
    skip "fa: the closer saw the page's ready" "the page got there after 8 s"
fi
check_true "fa: the main window is shown" wait_until 10 main_window
main=$(main_window)
check "fa: the main window is maximized" "$(wait_until 5 prints "MAXIMIZED_HORZ MAXIMIZED_VERT" states_of "$main" || true; states_of "$main")" "MAXIMIZED_HORZ MAXIMIZED_VERT"
check "fa: the main window with its frame fills the screen" "$(outer_of "$main")" "1280x1024+0+0"
check_true "fa: the main window is at least 480 x 360" \
    grep -q "minimum size: 480 by 360" <<<"$(xprop -id "$(main_window)" WM_NORMAL_HINTS)"
check_true "fa: the splash is gone" wait_until 10 not splash_window
kill "$APP_PID"
wait "$APP_PID" 2>/dev/null || true

# 2. German user-interface language (LANGUAGE, which the engine's own language
#    follows, stays Persian): the splash's page gets "de" from the shell. Nobody
#    reports ready: a ready call from another window is refused and does not
#    count, the user closes the splash, and the main window still comes after
#    8 seconds.
sed 's|<script src="/shell_commands/driver.js">|<script>window.driverName = "second";</script>&|' \
    "$FIX/driven-manual.html" | add_page app/work.html
start_app run2.log LC_ALL=de_DE.UTF-8 LANGUAGE=fa LANG=fa_IR.UTF-8
wait_until 20 splash_window >/dev/null
TITLE=$(xdotool getwindowname "$(splash_window)")
de_picture=$(shoot "$RIG_DIR/splash-de.png" || echo none)
r=$(drive second 1 "$(printf '[{"name": "navigator", "js": "return navigator.language"},
  {"name": "open", "cmd": "velto_open_window", "args": {"url": "%s/shell_commands/driven.html?as=other", "label": "private-other", "title": "other"}}]' "$WEB")")
check "de: boot language" "$(json_get "$r" globals.__VT_BOOT_LANG)" "de"
check "the engine's own language is the same in both runs" "$(result "$r" navigator)" "$nav_fa"
if [[ $fa_picture == none || $de_picture == none ]]; then
    skip "the splash shows the language it was given" "a splash closed before its picture was taken"
else
    check_true "the splash shows the language it was given" test "$fa_picture" != "$de_picture"
fi
r=$(drive other 1 '[{"name": "ready", "cmd": "velto_app_ready", "args": {}}]')
check "de: ready from another window" "$(result "$r" ready)" "error ready: not the application's own page"
if [[ -z "$(closer_line run2.log)" ]] && splash=$(splash_window); then
    wmctrl -i -c "$splash" # as the user presses its close button
    check_true "de: the user closed the splash" wait_until 10 not splash_window
    main_hidden_until_closer "de: the main window is still hidden" run2.log
else
    skip "de: the user closes the splash" "the closer had given up waiting already"
fi
wait_until 15 prints_something closer_line run2.log || true
echo "     $(closer_line run2.log)"
check "de: the closer gave up waiting" "$(closer_word run2.log)" "timeout"
ms=$(closer_ms run2.log)
# The wait ends once 8 whole seconds have passed, checked every 0.1 s; the upper
# bound leaves room for a loaded machine.
check_true "de: the wait was 8 s ($ms ms)" test "${ms:-0}" -ge 8000 -a "${ms:-0}" -lt 9000
check_true "de: the main window is shown anyway" wait_until 10 main_window
kill "$APP_PID"

finish
