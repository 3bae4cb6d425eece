#!/usr/bin/env bash
# Cross-builds the parts of the program that build for Windows (windows/CMakeLists.txt) with
# mingw-w64 and runs their tests under Wine through ctest. Installs the Debian packages of
# scripts/windows-packages.txt that are missing. The build and a private Wine prefix live in
# build-windows/ (or $1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-windows}"
jobs="${PARCELO_JOBS:-$(nproc)}"

missing=()
while read -r pkg; do
  pkg="${pkg%%#*}"; pkg="$(echo "$pkg" | tr -d '[:space:]')"
  [ -n "$pkg" ] || continue
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done < "$root/scripts/windows-packages.txt"
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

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
# One wineserver for the whole run, started and waited for before the first test: programs that
# start together with a server that is still coming up hang now and then, so the tests also run
# one at a time (about half a second each).
/usr/lib/wine/wineserver -p60
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
status=0
ctest --test-dir "$build" --output-on-failure --timeout 120 || status=$?
/usr/lib/wine/wineserver -k 2>/dev/null || true
exit "$status"
