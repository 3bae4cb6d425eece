#!/usr/bin/env bash
# Cross-builds the parts of the program that build for Windows (windows/CMakeLists.txt) with
# mingw-w64 and runs their tests under Wine through ctest. Installs the Debian packages of
# scripts/windows-packages.txt that are missing. The build and a private Wine prefix live in
# build-windows/ (or $1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-windows}"
jobs="${PARCELO_JOBS:-$(nproc)}"

"$root/scripts/install-debian-packages.sh" "$root/scripts/windows-packages.txt"

# A Wine prefix of our own, made once, with no window and no logging of Wine's own.
export WINEPREFIX="$build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$build"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX"
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi

cmake -S "$root/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" -j"$jobs"
# One wineserver for the whole run, with Wine's own services started before the first test and
# kept to the end: a service that a test program started would hold ctest's output open and the
# test would never end. The tests run one at a time (about half a second each).
/usr/lib/wine/wineserver -p600 || true  # a server of this prefix may be running already
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
status=0
# Now and then (about one run in four here) the Wine process of a test that has passed and
# printed its summary does not end; a second try of that one test is what separates this from a
# real fault, which fails both times.
run_tests() { ctest --test-dir "$build" --output-on-failure --timeout 60 --repeat until-pass:2; }
log="$build/ctest-output.txt"
run_tests 2>&1 | tee "$log" || status=$?
# On a loaded machine a test program under Wine has also ended before listing its tests, which
# stops ctest before any test runs (seen once, after the sanitizer run); that is tried again.
if [ "$status" -ne 0 ] && grep -q "Error running test executable" "$log"; then
  echo "A test program did not list its tests under Wine; running the tests once more"
  status=0
  run_tests || status=$?
fi
/usr/lib/wine/wineserver -k 2>/dev/null || true
exit "$status"
