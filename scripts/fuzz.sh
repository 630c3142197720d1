#!/usr/bin/env bash
# Runs every libFuzzer target of build-fuzz/ for a bounded time on a copy of
# its committed seed corpus.   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shopt -s nullglob
lists=(build-fuzz/fuzzers/*.txt)
if ((${#lists[@]} == 0)); then echo "no fuzz targets"; exit 0; fi
status=0
for list in "${lists[@]}"; do
  IFS=$'\t' read -r target corpus < "$list"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "fuzzing $(basename "$target") for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=0 \
      -artifact_prefix="build-fuzz/$(basename "$target")-" "$work" >"build-fuzz/$(basename "$target").log" 2>&1; then
    echo "FAILED: $(basename "$target") (see build-fuzz/$(basename "$target").log)"
    tail -n 40 "build-fuzz/$(basename "$target").log"
    status=1
  fi
  rm -rf "$work"
done
exit $status
