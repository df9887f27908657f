#!/usr/bin/env bash
# Formats every C++ source of the repository with its .clang-format.
# Usage: tools/format.sh          rewrite the files in place
#        tools/format.sh --check  list the files that are not formatted; exit 1 if any
#
# The tree is formatted with Debian 12's clang-format 14 (installed by
# tools/install-deps.sh). Other versions lay some constructs out differently, so
# the script refuses them instead of rewriting or failing half the tree;
# CLANG_FORMAT names another binary of version 14.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
want_major=14
tool="${CLANG_FORMAT:-clang-format-$want_major}"
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "format: $tool not found; tools/install-deps.sh installs clang-format-$want_major" >&2
  exit 2
fi
version="$("$tool" --version)"
if ! [[ "$version" =~ version\ $want_major\. ]]; then
  echo "format: $tool is \"$version\"; the tree is formatted with clang-format $want_major" >&2
  exit 2
fi
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' '*.c')
if [ "${1:-}" = "--check" ]; then
  bad=0
  for f in "${files[@]}"; do
    if ! "$tool" --dry-run --Werror "$f" >/dev/null 2>&1; then
      echo "not formatted: $f"
      bad=$((bad + 1))
    fi
  done
  if [ "$bad" -ne 0 ]; then
    echo "format: $bad file(s) not formatted; run tools/format.sh" >&2
    exit 1
  fi
  exit 0
fi
"$tool" -i "${files[@]}"
