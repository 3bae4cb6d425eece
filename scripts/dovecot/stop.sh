#!/usr/bin/env bash
# Stops the Dovecot that scripts/dovecot/start.sh DIR started (its master process, by pid).
# The master lingers about a second after its children have gone; once they have, nothing is
# left to save, so it is ended at once rather than waited for.
set -uo pipefail
dir="${1:?usage: stop.sh DIR}"
pidfile="$dir/run/master.pid"
[[ -f "$pidfile" ]] || exit 0
pid="$(cat "$pidfile")"

alive() {  # a zombie waiting for its reaper counts as gone
  local state
  state="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" || return 1
  [[ -n "$state" && "$state" != Z ]]
}

if alive "$pid" && kill -TERM "$pid" 2>/dev/null; then
  for _ in $(seq 200); do
    alive "$pid" || break
    if [[ -z "$(ps --ppid "$pid" -o pid= 2>/dev/null)" ]]; then
      kill -KILL "$pid" 2>/dev/null
      break
    fi
    sleep 0.02
  done
  alive "$pid" && kill -KILL "$pid" 2>/dev/null
  for _ in $(seq 50); do alive "$pid" || break; sleep 0.02; done
fi
rm -f "$pidfile"
