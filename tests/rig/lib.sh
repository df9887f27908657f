# shellcheck shell=bash
# Bash helpers for tests that run inside the rig:  source "$RIG_SRC/lib.sh"
#
# Waiting helpers take a time-out in seconds (default 30), print what they waited for on
# standard output, and fail with a line on standard error when it never came.
# JSON is read and written with the rig's Python, so a test needs no other tool.

if [[ -z ${RIG_DIR-} ]]; then
    echo "lib.sh: not inside the rig (run the test through tests/rig/run-in-rig)" >&2
    return 1 2>/dev/null || exit 1
fi

rig_python() { "${RIG_PYTHON:-/usr/bin/python3}" "$@"; }

rig_fail() {
    echo "FAIL: $*" >&2
    return 1
}

# wait_until TIMEOUT COMMAND...: runs COMMAND every 50 ms until it succeeds.
wait_until() {
    local timeout=$1
    shift
    local deadline=$((SECONDS + timeout))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

# write_atomic FILE < CONTENT: readers (the server, a stand-in) see the old file or the new one.
write_atomic() {
    local file=$1
    mkdir -p "$(dirname "$file")"
    cat >"$file.tmp.$$" && mv -f "$file.tmp.$$" "$file"
}

# report_file N: the path of the N-th report (1-based), present or not.
report_file() { printf '%s/%04d.json\n' "$RIG_REPORTS" "$1"; }

# wait_for_report N [TIMEOUT]: waits for the N-th post to /report and prints its path.
wait_for_report() {
    local file
    file=$(report_file "$1")
    if ! wait_until "${2:-30}" test -e "$file"; then
        rig_fail "no report $1 after ${2:-30} s (reports: $(ls "$RIG_REPORTS" | tr '\n' ' '))"
        return 1
    fi
    echo "$file"
}

# wait_for_file FILE [TIMEOUT]
wait_for_file() {
    wait_until "${2:-30}" test -e "$1" || {
        rig_fail "no file $1 after ${2:-30} s"
        return 1
    }
    echo "$1"
}

# json_get FILE PATH: prints the value at PATH (keys and list indexes joined by dots, e.g.
# results.0.value) of the JSON in FILE ("-" for standard input): text as it is, anything else
# as JSON. Fails when the path is missing.
json_get() {
    rig_python -c '
import json, sys
src, path = sys.argv[1], sys.argv[2]
value = json.load(sys.stdin if src == "-" else open(src))
for part in [p for p in path.split(".") if p]:
    try:
        value = value[int(part)] if isinstance(value, list) else value[part]
    except (KeyError, IndexError, ValueError, TypeError):
        sys.exit(f"json_get: no {path!r} in {src}")
print(value if isinstance(value, str) else json.dumps(value, sort_keys=True))
' "$1" "$2"
}

# requests [PATH]: prints the logged requests (JSON lines), only those for PATH if given.
requests() {
    rig_python -c '
import json, sys
for line in open(sys.argv[1]):
    if not line.endswith("\n"):
        break  # being written
    if not sys.argv[2] or json.loads(line)["path"] == sys.argv[2]:
        sys.stdout.write(line)
' "$RIG_LOG" "${1-}"
}

# request_count [PATH]
request_count() { requests "${1-}" | wc -l; }

# wait_for_request PATH [TIMEOUT] [COUNT]: waits until COUNT (default 1) requests for PATH came
# in, and prints the last of them.
wait_for_request() {
    local want=${3:-1}
    _enough_requests() { (($(request_count "$1") >= $2)); }
    if ! wait_until "${2:-30}" _enough_requests "$1" "$want"; then
        rig_fail "fewer than $want requests for $1 after ${2:-30} s"
        return 1
    fi
    requests "$1" | tail -n 1
}

# add_route NAME JSON: scripts an API reply (route file format: README.md). Routes are tried in
# file-name order, so NAME decides precedence.
add_route() { printf '%s\n' "$2" | write_atomic "$RIG_DIR/routes/$1.json"; }

# add_page PATH < CONTENT: serves CONTENT at /PATH for this run (before the fixture pages).
add_page() { write_atomic "$RIG_DIR/pages/${1#/}"; }

# set_plan PANEL JSON: the steps the default probe page of /app/PANEL runs, for example
# set_plan work '{"steps": [{"name": "n", "cmd": "some_command", "args": {}}]}'.
set_plan() { printf '%s\n' "$2" | write_atomic "$RIG_DIR/plans/$1.json"; }

# standin_reply NAME [--call N] [--exit STATUS] [--stdout TEXT] [--stderr TEXT] [--sleep S]:
# scripts stand-in NAME (every call, or only its N-th call).
standin_reply() {
    local name=$1 prefix=$1
    shift
    if [[ ${1-} == --call ]]; then
        prefix="$name.$2"
        shift 2
    fi
    while (($#)); do
        case $1 in
        --exit) printf '%s\n' "$2" | write_atomic "$RIG_DIR/script/$prefix.exit" ;;
        --stdout) printf '%s' "$2" | write_atomic "$RIG_DIR/script/$prefix.stdout" ;;
        --stderr) printf '%s' "$2" | write_atomic "$RIG_DIR/script/$prefix.stderr" ;;
        --sleep) printf '%s\n' "$2" | write_atomic "$RIG_DIR/script/$prefix.sleep" ;;
        *)
            rig_fail "standin_reply: unknown option $1"
            return 1
            ;;
        esac
        shift 2
    done
}

# standin_calls NAME: prints the recorded calls of stand-in NAME (JSON lines, oldest first).
standin_calls() { cat "$RIG_DIR/calls/$1.jsonl" 2>/dev/null || true; }

# standin_argv NAME N: prints the argument vector of the N-th call as one JSON list.
standin_argv() { standin_calls "$1" | sed -n "${2}p" | json_get - argv; }

# screenshot FILE: the whole screen as PNG (or any format ImageMagick names by extension).
# /usr/local/bin/convert may be a stand-in here, so Debian's is named in full.
screenshot() { xwd -root -silent | /usr/bin/convert xwd:- "$1"; }

# wait_for_window NAME_REGEX [TIMEOUT]: waits for a visible window whose title matches and
# prints its X window id (the first one).
wait_for_window() {
    local id=""
    _find_window() { id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [[ -n $id ]]; }
    if ! wait_until "${2:-30}" _find_window "$1"; then
        rig_fail "no visible window named like '$1' after ${2:-30} s"
        return 1
    fi
    echo "$id"
}

# window_title ID: the window's _NET_WM_NAME (UTF-8), as the window manager reads it.
window_title() { xdotool getwindowname "$1"; }

# secret_store ATTR VALUE... < SECRET and secret_lookup ATTR VALUE...: the keyring, bounded in
# time (a locked collection would wait forever for an unlock prompt).
secret_store() { timeout 10 secret-tool store --label="${RIG_SECRET_LABEL:-rig test}" "$@"; }
secret_lookup() { timeout 10 secret-tool lookup "$@"; }
