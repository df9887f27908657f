#!/usr/bin/env bash
# Installs what is missing, builds, and starts one panel's app against the
# platform stand-in of the test rig, on a virtual display, and saves a
# screenshot of it.
# Usage: tools/run.sh [PANEL] [SECONDS]   (PANEL: work, terminal, file-manager,
#        system-monitor, security-suite, remote-desktop, sorvan-desktop)
# With DISPLAY set to a real display, RUN_ON_DISPLAY=1 shows it there instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
panel="${1:-work}"
seconds="${2:-8}"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" "$build"
exe="$build/velto-$panel"
[ -x "$exe" ] || { echo "run: no such panel: $panel" >&2; exit 2; }
shot="${SHOT:-$root/velto-$panel.png}"
if [ "${RUN_ON_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  exec "$exe"
fi
# The rig's stand-in serves the run's panel page (tests/rig/pages/run), which shows the panel's
# live view through the page API; the run's home gets a note and an installed app to show.
RIG_WM=1 RIG_RUN_PAGES=1 exec "$root/tests/rig/run-in-rig" bash -c '
  "$RIG_SRC/seed-run-home"
  "$0" & app=$!
  sleep "$1"
  xwd -root -silent | /usr/bin/convert xwd:- "$2"
  echo "run: screenshot of the $(basename "$0") window in $2"
  kill "$app" 2>/dev/null; wait "$app" 2>/dev/null || true
' "$exe" "$seconds" "$shot"
