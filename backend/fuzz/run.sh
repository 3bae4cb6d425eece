#!/usr/bin/env bash
# Builds the IMAP response fuzzer with clang (-fsanitize=fuzzer,address) and runs it for a
# short while over the seed corpus. Used as a CTest test; any crash or leak fails it.
#   backend/fuzz/run.sh CLANGXX BUILD_DIR SECONDS
set -euo pipefail
clangxx="${1:?clang++}"
out="${2:?build dir}"
seconds="${3:-20}"
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../src"
mkdir -p "$out/corpus"
"$clangxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" -I"$here/../../common/include" \
  "$here/imap_response_fuzzer.cpp" "$src/imap/response.cpp" -o "$out/imap_response_fuzzer"
# New inputs the run finds go to the build folder; the seeds in the tree stay as they are.
"$out/imap_response_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=1024 -print_final_stats=1 "$out/corpus" "$here/corpus" 2>&1 | tail -15
