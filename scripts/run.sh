#!/usr/bin/env bash
# Builds the program when needed and starts it. Where there is no display it starts a virtual one
# (Xvfb with the openbox window manager and the xcompmgr compositor, inside a D-Bus session),
# waits for the main window, saves a screenshot of it, prints the screenshot's path, and keeps the
# program in the foreground until it ends. Ctrl+C ends everything it started.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
app="$root/build/app/NorlumeParcelo"

if [ "${1:-}" != "--inside-session" ]; then
  "$root/scripts/install-deps.sh"
  "$root/scripts/build.sh"
  if [ -n "${DISPLAY:-}" ]; then
    exec "$app"
  fi
  exec dbus-run-session -- bash "$0" --inside-session
fi

# --- inside the D-Bus session, on a virtual display ---
pids=()
cleanup() {
  trap - INT TERM EXIT
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
rm -f "$display_file"
openbox >/dev/null 2>&1 &
pids+=($!)
xcompmgr >/dev/null 2>&1 &
pids+=($!)

"$app" &
app_pid=$!
pids+=($app_pid)

# The main window carries the product name as its title.
window=""
for _ in $(seq 300); do
  window="$(xdotool search --onlyvisible --pid "$app_pid" --name '^Norlume Parcelo$' 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "The main window did not appear" >&2
  wait "$app_pid" || exit $?
  exit 1
fi
sleep 3  # let the page paint
shots="$root/build/screenshots"
mkdir -p "$shots"
shot="$shots/main-window-$(date +%Y%m%d-%H%M%S).png"
import -window "$window" "$shot"
echo "Screenshot of the main window: $shot"

set +e
wait "$app_pid"
status=$?
set -e
exit "$status"
