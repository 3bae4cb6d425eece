#!/usr/bin/env bash
# Backup speed and memory of every format, side by side with the wire limit and mbsync, in one
# run on one private Dovecot.
#
#   bench/run.sh [BUILD_DIR] [COPIES] [FORMATS]
#
# BUILD_DIR defaults to build; COPIES (also from the environment, default 2: about 4,800
# messages) is how often the bulk corpus goes into the folder; FORMATS (also from the
# environment; blanks or commas between) defaults to all ten. EML is always run: the others
# are measured against it.
#
# Starts a private Dovecot (scripts/dovecot) with the bulk corpus in INBOX, then times:
#   wire    one raw "UID FETCH 1:* BODY.PEEK[]" over TLS (openssl s_client), output dropped
#   FORMAT  our Manager backup to that format (build/backend/engine_bench_driver)
#   mbsync  isync's mbsync to a Maildir (FSync yes: each file synced)
# to a RAM folder (/dev/shm), and EML and mbsync once more to disk (under /tmp). Three rounds,
# each running every tool once, so a drift of the machine hits all alike; each figure is the
# median of the three. Then the memory table: every format backs up a folder holding one short
# message and a folder holding that and one with a 40 MiB attachment (bench/attachment.py).
# Times, processor time and peak memory come from /usr/bin/time -v. It reports; it never fails.
set -uo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
copies="${2:-${COPIES:-2}}"
all_formats="pst eml msg mbox mht html pdf docx doc csv"
formats="${3:-${FORMATS:-$all_formats}}"
formats="${formats//,/ }"
rounds=3
driver="$build/backend/engine_bench_driver"
if [[ ! -x "$driver" ]]; then
  echo "bench: $driver is missing; build the target engine_bench_driver first" >&2
  exit 0
fi
chosen="eml"
for f in $formats; do
  if [[ " $all_formats " != *" $f "* ]]; then echo "bench: no format $f; left out" >&2
  elif [[ $f != eml ]]; then chosen+=" $f"; fi
done
formats="$chosen"

work="$(mktemp -d /tmp/parcelo-bench-XXXXXX)"
chmod 755 "$work"
ram="$(mktemp -d /dev/shm/parcelo-bench-XXXXXX)"
trap '"$root/scripts/dovecot/stop.sh" "$work/dovecot"; rm -rf "$work" "$ram"' EXIT
"$root/scripts/dovecot/start.sh" "$work/dovecot" --load none >/dev/null
/usr/bin/python3 "$root/scripts/dovecot/load.py" "$work/dovecot" --set bulk --copies "$copies"
read -r attachment_bytes _ < <(/usr/bin/python3 "$root/bench/attachment.py" "$work/dovecot")
. "$work/dovecot/env"
user="$USER_BULK" pass="$PASS_BULK"
read -r nmsg nbytes < <(/usr/bin/python3 - "$work/dovecot/manifest.json" "$user" <<'PY'
import json, sys
msgs = json.load(open(sys.argv[1]))[sys.argv[2]]["INBOX"]
print(len(msgs), sum(m["size"] for m in msgs))
PY
)
runs="$work/runs.tsv"

wire() {
  printf 'a LOGIN "%s" "%s"\r\nb EXAMINE INBOX\r\nc UID FETCH 1:* BODY.PEEK[]\r\nd LOGOUT\r\n' \
    "$user" "$pass" |
    openssl s_client -quiet -verify_return_error -verify_hostname localhost \
      -CAfile "$SSL_CERT_FILE" -connect "localhost:$IMAPS_PORT" 2>/dev/null
}

engine() {  # DEST FORMAT FOLDER
  BENCH_PASSWORD="$pass" "$driver" localhost "$IMAPS_PORT" "$user" - "$1" "$2" "$3"
}

mbsync_run() {  # DEST
  mkdir -p "$1/mail"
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

# What a finished run left wrong, or "-": the driver's own verdict and count, or a short count
# of mbsync's files.
verdict() {  # RC TOOL DEST
  local line
  if [[ $2 == wire ]]; then [[ $1 == 0 ]] && echo - || echo "exit $1"; return; fi
  if [[ $2 == mbsync ]]; then
    local n
    n="$(find "$3/mail" -type f \( -path '*/cur/*' -o -path '*/new/*' \) | wc -l)"
    [[ $1 == 0 && $n == "$nmsg" ]] && echo - || echo "exit $1, $n of $nmsg files"
    return
  fi
  line="$(grep -o 'status=[A-Z]* saved=[0-9]* total=[0-9]*' "$work/stdout.txt")"
  if [[ $1 == 0 && $line =~ ^status=COMPLETED\ saved=([0-9]+)\ total=([0-9]+)$ &&
        ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]]; then
    echo -
  else
    echo "exit $1, ${line:-no status}: $(tail -c 200 "$work/stderr.txt" | tr '\n\t' '  ')"
  fi
}

export -f wire engine mbsync_run
export user pass driver SSL_CERT_FILE IMAPS_PORT

# Runs one tool once under /usr/bin/time -v on a fresh DEST and appends its line to the runs.
measure() {  # TABLE TOOL TARGET ROUND DEST FUNCTION ARGS...
  local table="$1" tool="$2" target="$3" round="$4" dest="$5" t0 t1 rc
  shift 5
  rm -rf "$dest" && mkdir -p "$dest"
  t0="$EPOCHREALTIME"
  /usr/bin/time -v -o "$work/time.txt" bash -c '"$@"' bench "$@" >"$work/stdout.txt" 2>"$work/stderr.txt"
  rc=$?
  t1="$EPOCHREALTIME"
  awk -F': ' -v OFS='\t' -v head="$table	$tool	$target	$round" -v t0="$t0" -v t1="$t1" \
    -v out="$(du -sk "$dest" | cut -f1)" -v problem="$(verdict "$rc" "$tool" "$dest")" '
    /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { p = $2 }
    END { print head, t1 - t0, u + 0, s + 0, p + 0, out, problem }' "$work/time.txt" >>"$runs"
}

speed_round() {  # ROUND
  local f
  measure speed wire ram "$1" "$ram/wire" wire
  for f in $formats; do measure speed "$f" ram "$1" "$ram/$f" engine "$ram/$f" "$f" INBOX; done
  measure speed mbsync ram "$1" "$ram/mbsync" mbsync_run "$ram/mbsync"
  measure speed eml disk "$1" "$work/disk/eml" engine "$work/disk/eml" eml INBOX
  measure speed mbsync disk "$1" "$work/disk/mbsync" mbsync_run "$work/disk/mbsync"
}

memory_round() {  # ROUND
  local f folder
  for f in $formats; do
    for folder in Plain Attachment; do
      measure memory "$f" "$folder" "$1" "$ram/$f" engine "$ram/$f" "$f" "$folder"
    done
  done
}

echo "corpus: $nmsg messages, $((nbytes / 1000000)) MB, one folder, TLS on loopback"
echo "machine: $(nproc) processors, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
  "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo);" \
  "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq "$rounds"); do speed_round "$r"; done
for r in $(seq "$rounds"); do memory_round "$r"; done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
/usr/bin/python3 "$root/bench/report.py" "$runs" "$nmsg" "$attachment_bytes"
exit 0
