#!/usr/bin/env bash
# Checks run-in-rig from outside: it returns the command's status, stops a hung command at its
# time-out, leaves no process or run folder behind, and changes nothing outside its namespaces.
# Usage: lifecycle.sh PATH/TO/run-in-rig
set -uo pipefail
RIG=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
passes=0
check() {
    local name=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        echo "FAIL: $name" >&2
        failures=$((failures + 1))
    fi
}

# Every run is bounded here too, so a broken rig fails this test instead of hanging it.
rig() { timeout 120 "$RIG" "$@"; }

status_of() {
    rig "$@" >/dev/null 2>&1
    echo $?
}
check "success passes through" test "$(status_of true)" = 0
check "a failure's status passes through" test "$(status_of -- bash -c 'exit 7')" = 7
check "no command is a usage error" test "$(status_of)" = 2

# A command that leaves a detached process behind (as a daemon would) and notes its run folder.
# The marker is unique to this run, so looking for it finds only our own process.
marker="velto-rig-orphan-$$-$RANDOM"
orphan_cmd="echo \$RIG_DIR >$work/dir; setsid bash -c 'exec -a $marker sleep 1000' </dev/null >/dev/null 2>&1 &"
nothing_left() {
    local dir
    dir=$(cat "$work/dir") || return 1
    [[ -n $dir && ! -e $dir ]] || { echo "run folder $dir is still there" >&2; return 1; }
    ! pgrep -f "$marker" >/dev/null || { echo "the detached process survived" >&2; return 1; }
    ! pgrep -f "server.py --dir $dir" >/dev/null || { echo "the server survived" >&2; return 1; }
}
rig bash -c "$orphan_cmd" >/dev/null 2>&1
check "a normal end leaves no process and no run folder" nothing_left

rm -f "$work/dir"
timed_out=$(RIG_TIMEOUT=3 rig bash -c "$orphan_cmd sleep 600" 2>"$work/timeout.err"; echo $?)
check "a hung command is stopped at RIG_TIMEOUT with status 124" test "$timed_out" = 124
check "the time-out is said" grep -q "timed out after 3 s" "$work/timeout.err"
check "a time-out leaves no process and no run folder" nothing_left

kept() {
    local out dir
    out=$(RIG_KEEP=1 rig true 2>&1)
    dir=$(sed -n 's/^rig: kept the run folder //p' <<<"$out")
    [[ -n $dir && -f $dir/requests.jsonl ]] || return 1
    rm -rf -- "$dir"
}
check "RIG_KEEP=1 keeps the run folder" kept

# While a rig runs, the machine's names, trust store and links are untouched.
outside_untouched() {
    local hosts_before ca_before links_before name_before
    name_before=$(getent ahostsv4 "${VELTO_WEB_HOST:-web.velto.example}")
    hosts_before=$(sha256sum /etc/hosts /etc/resolv.conf /etc/nsswitch.conf 2>/dev/null)
    ca_before=$(sha256sum /etc/ssl/certs/ca-certificates.crt)
    links_before=$(ip -o link show | awk -F': ' '{ print $2 }')
    rig bash -c "touch $work/up; while [ ! -e $work/go ]; do sleep 0.05; done" >/dev/null 2>&1 &
    local pid=$!
    local i ok=0
    for ((i = 0; i < 600; i++)); do
        [[ -e $work/up ]] && break
        sleep 0.05
    done
    if [[ -e $work/up ]] &&
        [[ $(sha256sum /etc/hosts /etc/resolv.conf /etc/nsswitch.conf 2>/dev/null) == "$hosts_before" ]] &&
        [[ $(sha256sum /etc/ssl/certs/ca-certificates.crt) == "$ca_before" ]] &&
        [[ $(ip -o link show | awk -F': ' '{ print $2 }') == "$links_before" ]] &&
        [[ $(getent ahostsv4 "${VELTO_WEB_HOST:-web.velto.example}") == "$name_before" ]]; then
        ok=1
    fi
    touch "$work/go"
    wait "$pid"
    ((ok == 1))
}
check "nothing outside the rig changes while it runs" outside_untouched

echo "lifecycle: $passes passed, $failures failed"
((failures == 0))
