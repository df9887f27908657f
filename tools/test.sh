#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every test
# (unit and integration).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/tools/install-deps.sh"
# An unformatted tree fails the run before anything is built.
if ! bash "$root/tools/format.sh" --check; then
  echo "test: the tree is not formatted (see above); nothing was built or run" >&2
  exit 1
fi
# The test build trusts the test key of tests/fixtures/update; release builds set their own.
bash "$root/tools/build.sh" "$build" -DVELTO_UPDATE_KEYS="$(cat "$root/tests/fixtures/update/test_update_key.pub.hex")"
jobs="$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
