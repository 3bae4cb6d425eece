#!/usr/bin/env bash
# Builds the engine's fuzz targets with clang (-fsanitize=fuzzer,address,undefined) and runs
# each for a short while over its saved inputs, all at once. Used as a CTest test; any crash,
# leak or sanitizer report fails it.
#   backend/fuzz/run.sh CLANGXX BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
clangxx="${1:?clang++}"
out="${2:?build dir}"
seconds="${3:-20}"
here="$(cd "$(dirname "$0")" && pwd)"
clangc="${clangxx/clang++/clang}"
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_C_COMPILER="$clangc" >/dev/null
cmake --build "$out" -j"$(nproc)" >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; exit 1; }

# fontconfig keeps one small allocation for the process's life (the PDF writer's fonts).
export LSAN_OPTIONS="suppressions=$here/../../scripts/lsan-suppressions.txt"
export ASAN_OPTIONS="detect_leaks=1"
pids=()
for t in imap_response imap_session mime_writers html requests; do
  # New inputs a run finds go to the build folder; the saved ones in the tree stay as they are.
  mkdir -p "$out/corpus/$t"
  "$out/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/$t-" "$out/corpus/$t" "$here/corpus/$t" \
    >"$out/$t.log" 2>&1 &
  pids+=("$!:$t")
done
status=0
for entry in "${pids[@]}"; do
  pid="${entry%%:*}" t="${entry#*:}"
  if wait "$pid"; then
    echo "fuzz $t: $(grep -E '^stat::number_of_executed_units' "$out/$t.log" | awk '{print $2}') inputs, no finding"
  else
    status=1
    echo "fuzz $t: FAILED"; tail -60 "$out/$t.log"
  fi
done
exit "$status"
