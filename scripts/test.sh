#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: the whole suite in the normal
# build, then the C++ tests (unit and integration) once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" --timeout 900

cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPARCELO_SANITIZE=ON \
  -DPARCELO_BUILD_WEB=OFF -DPARCELO_DIST_DIR="$root/dist" >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt" \
  ctest --test-dir "$root/build-asan" -L 'unit|integration' --output-on-failure -j"$jobs" --timeout 900

# The parts that build for Windows, cross-built with mingw-w64 and tested under Wine (about a
# minute, most of it the first Wine prefix and the Debian packages when missing).
echo "Windows cross-build and its tests under Wine (scripts/test-windows.sh)"
"$root/scripts/test-windows.sh" "$root/build-windows"
