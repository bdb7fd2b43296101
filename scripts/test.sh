#!/usr/bin/env bash
# Builds Tallomir with its tests and passes them all, in three build trees:
#   build/       ($TALLOMIR_BUILD_DIR)       warnings are errors; every test, the end-to-end ones too
#   build-asan/  ($TALLOMIR_ASAN_BUILD_DIR)  AddressSanitizer and UBSan; every test but the
#                                            end-to-end ones
#   build-fuzz/  ($TALLOMIR_FUZZ_BUILD_DIR)  clang, the fuzz targets only; each over its seeds,
#                                            then growing new inputs for a short while
# Arguments go to ctest in the first two trees (e.g. -R work_area). A tree whose tests fail does
# not keep the next one from running; the exit status is 1 when any failed.
#
# As root it starts the print scheduler when it is not running (scripts/services.sh: it installs
# the tests' capture backend, adds the test queues and makes PDF the default printer), and at the
# end gives back the default printer it found and stops what it started, by process id. As
# another user the printing tests skip. Every end-to-end test starts its own X server and window
# manager.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOMIR_BUILD_DIR:-$top/build}
asan_build=${TALLOMIR_ASAN_BUILD_DIR:-$top/build-asan}
fuzz_build=${TALLOMIR_FUZZ_BUILD_DIR:-$top/build-fuzz}
jobs=$(nproc)

TALLOMIR_BUILD_DIR=$build "$top/scripts/build.sh" \
  -DTALLOMIR_TESTS=ON -DTALLOMIR_BENCH=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
# GCC's instrumentation for the sanitizers makes its flow warnings (maybe-uninitialized) see what
# is not there; the build above holds the warnings. This tree keeps assertions on (no NDEBUG), at
# -O1 with line tables only, so that it builds in less time than the tree above.
TALLOMIR_BUILD_DIR=$asan_build "$top/scripts/build.sh" \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DTALLOMIR_ASAN=ON -DTALLOMIR_TESTS=ON -DTALLOMIR_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLOMIR_FUZZ=ON -DTALLOMIR_ASAN=ON -DTALLOMIR_TESTS=OFF -DTALLOMIR_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" -j "$jobs" --target fuzz_targets

services_started=()
default_printer_found=()
cleanup() {
  if [ ${#default_printer_found[@]} -gt 0 ]; then
    "$top/scripts/services.sh" restore-default-printer "${default_printer_found[0]}" || true
  fi
  for pid in "${services_started[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
if [ -x "$top/scripts/services.sh" ]; then
  while read -r what value; do
    case $what in
      started) services_started+=("$value") ;;
      default-printer) default_printer_found=("$value") ;;
    esac
  done < <("$top/scripts/services.sh")
fi

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@") || status=1
(cd "$asan_build" && UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600 -LE e2e "$@") || status=1
(cd "$fuzz_build/fuzz" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
exit $status
