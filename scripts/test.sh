#!/usr/bin/env bash
# Builds Tallomir with its tests and runs them all. Starts the print scheduler the printing tests
# need when it is not running (and stops it again by its process id); every end-to-end test
# starts its own X server and window manager.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" -DTALLOMIR_TESTS=ON -DTALLOMIR_BENCH=ON
build=${TALLOMIR_BUILD_DIR:-$top/build}

services_started=()
cleanup() {
  for pid in "${services_started[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
if [ -x "$top/scripts/services.sh" ]; then
  while read -r pid; do [ -n "$pid" ] && services_started+=("$pid"); done < <("$top/scripts/services.sh")
fi

cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
