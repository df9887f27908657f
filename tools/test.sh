#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and integration).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/tools/install-deps.sh"
# The test build trusts the test key of tests/fixtures/update; release builds set their own.
bash "$root/tools/build.sh" "$build" -DVELTO_UPDATE_KEYS="$(cat "$root/tests/fixtures/update/test_update_key.pub.hex")"
jobs="$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
