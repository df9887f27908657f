# shellcheck shell=bash
# shellcheck disable=SC2034  # the variables set here are used by the scripts that source it
# Helpers of the shell-command tests: source "$(dirname "$0")/lib.sh" inside the rig.
# Pages are driven through plans (tests/fixtures/pages/shell_commands/driver.js): a
# window showing /shell_commands/driven.html?as=NAME runs plan NAME.1, NAME.2, ...
source "$RIG_SRC/lib.sh"

FIX="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../fixtures/pages/shell_commands" && pwd)"
COMPILED="https://$VELTO_WEB_HOST/app/work?standalone=1&sv=9.11.0.11"
failures=0

check() { # check NAME ACTUAL EXPECTED
    if [[ "$2" != "$3" ]]; then
        echo "FAIL $1: got [$2], want [$3]" >&2
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}
check_true() { # check_true NAME COMMAND...: the command must succeed
    local name=$1
    shift
    if "$@" >/dev/null; then
        echo "ok   $name"
    else
        echo "FAIL $name ($*)" >&2
        failures=$((failures + 1))
    fi
}
not() { ! "$@"; }
# For wait_until, which runs its command again each time:
prints() { # prints WANT COMMAND...: COMMAND prints exactly WANT
    local want=$1
    shift
    [[ "$("$@")" == "$want" ]]
}
prints_something() { [[ -n "$("$@")" ]]; } # prints_something COMMAND...
skipped=0
skip() { # skip NAME REASON: a check that this run could not decide
    echo "skip $1: $2"
    skipped=$((skipped + 1))
}
finish() {
    ((skipped)) && echo "$skipped check(s) undecided on this run"
    if ((failures)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# report_named NAME: the path of the report whose name is NAME, if it came.
report_named() {
    rig_python - "$RIG_REPORTS" "$1" <<'PY'
import json, os, sys
folder, want = sys.argv[1], sys.argv[2]
for f in sorted(os.listdir(folder)):
    if not f.endswith(".json"):
        continue
    try:
        if json.load(open(os.path.join(folder, f))).get("name") == want:
            print(os.path.join(folder, f))
            sys.exit(0)
    except ValueError:
        pass
sys.exit(1)
PY
}
# wait_report NAME [TIMEOUT]: waits for the report NAME and prints its path.
wait_report() {
    if ! wait_until "${2:-30}" report_named "$1" >/dev/null; then
        rig_fail "no report $1 after ${2:-30} s"
        return 1
    fi
    report_named "$1"
}

# drive NAME N STEPS_JSON [NAVIGATE]: gives the page NAME its plan N and prints the
# report's path once it came. STEPS_JSON is the steps list; NAVIGATE, an address
# the page goes to after reporting.
drive() {
    local nav=""
    [[ -n ${4-} ]] && nav=", \"navigate\": \"$4\""
    set_plan "$1.$2" "{\"steps\": $3, \"options\": {\"timeout_ms\": 10000$nav}}"
    wait_report "$1.$2" 30
}

# The splash closer waits at most 8 whole seconds for the page; what a test must
# see before that can be judged only when the test got there in time (a loaded
# machine may start the page later than that).
CLOSER_LIMIT=8
now() { date +%s.%N; }
# within_limit START: fewer than 8 s have passed since START, a time taken before
# the program started (so before the closer's own start).
within_limit() { awk -v s="$1" -v n="$(now)" -v l="$CLOSER_LIMIT" 'BEGIN { exit !(n - s < l) }'; }
# The closer's log line in $RIG_DIR/LOG, its milliseconds and its word.
closer_line() { sed -n 's/^\(splash: closed after .*\)$/\1/p' "$RIG_DIR/$1"; }
closer_ms() { closer_line "$1" | sed -n 's/^splash: closed after \([0-9]*\) ms .*/\1/p'; }
closer_word() { closer_line "$1" | sed -n 's/^splash: closed after [0-9]* ms (\(.*\))$/\1/p'; }

# A plan of one step that does nothing (a plan needs one), e.g. to navigate.
GO='[{"name": "go", "js": "return 1"}]'

# result REPORT STEP: "ok VALUE" or "error TEXT" of the step named STEP.
result() {
    rig_python - "$1" "$2" <<'PY'
import json, sys
report, step = sys.argv[1], sys.argv[2]
for r in json.load(open(report))["results"]:
    if r["name"] == step:
        if r["ok"]:
            v = r.get("value")
            print("ok " + (v if isinstance(v, str) else json.dumps(v, sort_keys=True, ensure_ascii=False)))
        else:
            print("error " + r.get("error", ""))
        sys.exit(0)
print("missing step " + step)
PY
}

# start_app LOG [VAR=VALUE...] [ARGS...]: starts the program in the background
# with these environment settings and arguments (standard error to $RIG_DIR/LOG)
# and sets APP_PID.
start_app() {
    local log=$1 vars=()
    shift
    while [[ ${1-} =~ ^[A-Z_]+= ]]; do
        vars+=("$1")
        shift
    done
    env "${vars[@]}" "$APP" "$@" 2>"$RIG_DIR/$log" &
    APP_PID=$!
}

# windows_of PID: the mapped X windows of that process, one id per line.
windows_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | sort -u || true; }
# window_titled PID TITLE: the mapped window of PID with exactly this title.
window_titled() {
    local id
    for id in $(windows_of "$1"); do
        if [[ "$(xdotool getwindowname "$id" 2>/dev/null)" == "$2" ]]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}
# count_titled PID TITLE: how many mapped windows of PID have this title.
count_titled() {
    local id n=0
    for id in $(windows_of "$1"); do
        [[ "$(xdotool getwindowname "$id" 2>/dev/null)" == "$2" ]] && n=$((n + 1))
    done
    echo "$n"
}
# splash_window: the splash of the program started last, its mapped 640x400 window.
splash_window() {
    local id
    for id in $(windows_of "$APP_PID"); do
        [[ "$(size "$id")" == 640x400 ]] && { echo "$id"; return 0; }
    done
    return 1
}
# geometry ID: "WIDTHxHEIGHT+X+Y" of the window's inside, in root coordinates.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        / Width:/ {w=$NF} / Height:/ {h=$NF} END {printf "%sx%s+%s+%s\n", w, h, x, y}'
}
# size ID: "WIDTHxHEIGHT".
size() { geometry "$1" | cut -d+ -f1; }

# What the window manager reports of a window (tests that run with it).
# states_of ID: its _NET_WM_STATE atoms without their prefix, sorted, on one line.
states_of() {
    xprop -id "$1" _NET_WM_STATE | sed -n 's/^_NET_WM_STATE(ATOM) = *//p' |
        tr -d ' ' | tr ',' '\n' | sed 's/^_NET_WM_STATE_//' | sort | paste -sd' ' -
}
# frame_of ID: the widths of its frame, "LEFT,RIGHT,TOP,BOTTOM" (_NET_FRAME_EXTENTS).
frame_of() {
    xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/^_NET_FRAME_EXTENTS(CARDINAL) = *//p' | tr -d ' '
}
# outer_of ID: the geometry of the window with its frame, "WIDTHxHEIGHT+X+Y".
outer_of() {
    local w h x y l r t b
    IFS=',' read -r l r t b <<<"$(frame_of "$1")"
    IFS='x+' read -r w h x y <<<"$(geometry "$1")"
    echo "$((w + ${l:-0} + ${r:-0}))x$((h + ${t:-0} + ${b:-0}))+$((x - ${l:-0}))+$((y - ${t:-0}))"
}
