#!/usr/bin/env bash
# Builds Tallomir and starts it in a working folder: the one given, or ~/Tallomir.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build=${TALLOMIR_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tallomir
work=${1:-$HOME/Tallomir}
mkdir -p "$work"
cd "$work"
exec "$build/src/tallomir"
