#!/usr/bin/env bash
# The run's panel pages (tools/run.sh): each panel's executable against the stand-in with
# RIG_RUN_PAGES=1 and the window manager, its page's report of what it shows, checked for
# the app's identity and the panel's live view, and for no failure but the refusals the
# panel is meant to show. Runs inside the rig. Arguments: DIR, the folder of the seven
# executables.
set -euo pipefail
source "$RIG_SRC/lib.sh"
bin=$1
failures=0
"$RIG_SRC/seed-run-home"

# expect PANEL FAILURES_JSON TEXT...: runs velto-PANEL, waits for its page's report and checks
# the header, the failures shown (a JSON list of texts) and that each TEXT is in the view.
n=0
expect() {
    local panel=$1 want_failures=$2 report app
    shift 2
    "$bin/velto-$panel" 2>"$RIG_DIR/$panel.log" &
    app=$!
    n=$((n + 1))
    if report=$(wait_for_report "$n" 40); then
        if ! rig_python - "$report" "$panel" "$want_failures" "$@" <<'PY'; then
import json, os, sys
report, panel, want_failures, texts = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), sys.argv[4:]
r = json.load(open(report))
bad = []
for part in ("Velto-" + panel, "version 9.11.0", "identifier io.velto.desktop." + panel,
             "sign-in not signed in", "page " + os.environ["VELTO_WEB_HOST"] + "/app/" + panel):
    if part not in " ".join(r["header"].split()):
        bad.append(f"header without {part!r}: {r['header']!r}")
if r["failures"] != want_failures:
    bad.append(f"failures {r['failures']!r}, want {want_failures!r}")
for t in texts:
    if t not in r["text"]:
        bad.append(f"no {t!r} in the view")
for b in bad:
    print(f"FAIL {panel}: {b}", file=sys.stderr)
if bad:
    print(r["text"], file=sys.stderr)
sys.exit(1 if bad else 0)
PY
            failures=$((failures + 1))
        else
            echo "ok   $panel"
        fi
    else
        failures=$((failures + 1))
    fi
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
}

refusals='["Command status not allowed by ACL", "Command av_scan not allowed by ACL",
  "Command av_quarantine_list not allowed by ACL", "Command fw_rules not allowed by ACL",
  "Command shield_folders not allowed by ACL", "Command rt_protect not allowed by ACL"]'

expect terminal '[]' "terminal 1: /bin/bash, 96 × 24" "bash on /dev/pts/" "24 96" "notes.txt"
expect file-manager '[]' "Home: $HOME" "notes.txt" "Applications" "$HOME/Downloads"
expect system-monitor '[]' "Busiest processes" "velto-system-monitor (this app)" "processor use"
expect remote-desktop '[]' '"installed": false'
expect sorvan-desktop '[]' "Velto-Notes-2.4.1.AppImage" "2.4.1"
expect security-suite "$refusals"
expect work '["velto_window_ctl: unknown op"]' "This window now: 1000 × 640 inside"

if ((failures)); then
    echo "$failures panel(s) failed" >&2
    exit 1
fi
echo "all panels passed"
