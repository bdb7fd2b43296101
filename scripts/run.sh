#!/usr/bin/env bash
# Builds Tallomir and starts it in a working folder: the one given, or ~/Tallomir.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
TALLOMIR_TESTS_OFF=1 "$top/scripts/build.sh" -DTALLOMIR_TESTS=OFF -DTALLOMIR_BENCH=OFF
work=${1:-$HOME/Tallomir}
mkdir -p "$work"
cd "$work"
exec "${TALLOMIR_BUILD_DIR:-$top/build}/src/tallomir"
