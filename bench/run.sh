#!/usr/bin/env bash
# EML backup speed and memory, side by side with mbsync and the wire limit, in one run.
#
#   bench/run.sh [BUILD_DIR] [COPIES]     (defaults: build, 2 -> about 4,800 messages)
#
# Starts a private Dovecot (scripts/dovecot) with the bulk corpus in one folder, then times:
#   wire    one raw "UID FETCH 1:* BODY.PEEK[]" over TLS (openssl s_client), output dropped
#   engine  our Manager backup to EML (build/backend/engine_bench_driver), syncs batched
#   mbsync  isync's mbsync to a Maildir (FSync yes: each file synced)
# once to a RAM folder (/dev/shm) and once to disk (under /tmp), each run three times (best
# kept), with peak memory from /usr/bin/time -v. It reports; it never fails a build.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
copies="${2:-2}"
driver="$build/backend/engine_bench_driver"
if [[ ! -x "$driver" ]]; then
  echo "bench: $driver is missing; build the target engine_bench_driver first" >&2
  exit 0
fi
work="$(mktemp -d /tmp/parcelo-bench-XXXXXX)"
chmod 755 "$work"
trap '"$root/scripts/dovecot/stop.sh" "$work/dovecot"; rm -rf "$work" /dev/shm/parcelo-bench-*' EXIT
"$root/scripts/dovecot/start.sh" "$work/dovecot" --load none >/dev/null
/usr/bin/python3 "$root/scripts/dovecot/load.py" "$work/dovecot" --set bulk --copies "$copies"
. "$work/dovecot/env"
user="$USER_BULK" pass="$PASS_BULK"
count="$(/usr/bin/python3 - <<PY
import json; m = json.load(open("$work/dovecot/manifest.json"))
msgs = m["$user"]["INBOX"]; print(len(msgs), sum(x["size"] for x in msgs))
PY
)"
read -r nmsg nbytes <<<"$count"

# Prints "seconds peak_kb" of one command run under /usr/bin/time -v.
measure() {
  local out="$work/time.txt"
  /usr/bin/time -v -o "$out" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "bench: failed: $* ($(tail -2 "$work/stderr.txt"))" >&2; }
  local wall peak
  wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$out")"
  peak="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out")"
  /usr/bin/python3 -c "
w='$wall'.split(':'); s=float(w[-1])+60*float(w[-2])+(3600*float(w[-3]) if len(w)>2 else 0)
print(f'{s:.3f} $peak')"
}

wire() {
  printf 'a LOGIN "%s" "%s"\r\nb EXAMINE INBOX\r\nc UID FETCH 1:* BODY.PEEK[]\r\nd LOGOUT\r\n' "$user" "$pass" |
    openssl s_client -quiet -verify_return_error -verify_hostname localhost \
      -CAfile "$SSL_CERT_FILE" -connect "localhost:$IMAPS_PORT" 2>/dev/null
}

engine() {  # DEST
  rm -rf "$1"; mkdir -p "$1"
  BENCH_PASSWORD="$pass" "$driver" localhost "$IMAPS_PORT" "$user" - "$1" eml INBOX
}

mbsync_run() {  # DEST
  rm -rf "$1"; mkdir -p "$1/mail"
  cat >"$1/mbsyncrc" <<RC
IMAPAccount bench
Host localhost
Port $IMAPS_PORT
User $user
Pass $pass
SSLType IMAPS
CertificateFile $SSL_CERT_FILE
SystemCertificates no

IMAPStore far
Account bench

MaildirStore near
Path $1/mail/
Inbox $1/mail/INBOX
SubFolders Verbatim

Channel bench
Far :far:
Near :near:
Patterns INBOX
Create Near
Sync Pull
SyncState *
RC
  mbsync -q -c "$1/mbsyncrc" bench
}
export -f wire engine mbsync_run
export user pass driver SSL_CERT_FILE IMAPS_PORT

best() {  # NAME COMMAND... : the fastest of three runs, with its peak memory
  local b="" bp=""
  for _ in 1 2 3; do
    read -r s p < <(measure "$@")
    if [[ -z "$b" ]] || /usr/bin/python3 -c "import sys; sys.exit(0 if $s < $b else 1)"; then b="$s" bp="$p"; fi
  done
  echo "$b $bp"
}

echo "corpus: $nmsg messages, $((nbytes / 1000000)) MB, one folder, TLS on loopback"
printf '%-8s %-6s %9s %10s %9s %9s\n' tool target seconds "msgs/s" "peak MB" "x wire"
read -r wire_s wire_p < <(best bash -c wire)
for target in ram disk; do
  if [[ $target == ram ]]; then base=/dev/shm/parcelo-bench-$$; else base="$work/disk"; fi
  mkdir -p "$base"
  read -r e_s e_p < <(best bash -c "engine $base/engine")
  read -r m_s m_p < <(best bash -c "mbsync_run $base/mbsync")
  for row in "wire $wire_s $wire_p" "engine $e_s $e_p" "mbsync $m_s $m_p"; do
    read -r name s p <<<"$row"
    [[ $target == disk && $name == wire ]] && continue
    /usr/bin/python3 -c "
s=$s; print(f'{\"$name\":<8} {\"$target\":<6} {s:9.3f} {$nmsg/s:10.0f} {$p/1024:9.1f} {s/$wire_s:9.2f}')"
  done
  saved="$(find "$base/engine" -name '*.eml' | wc -l)"
  synced="$(find "$base/mbsync/mail" -type f -path '*/cur/*' -o -type f -path '*/new/*' | wc -l)"
  echo "         ($target: engine saved $saved files, mbsync $synced)"
done
