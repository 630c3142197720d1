#!/usr/bin/env bash
# Times `zemloclient summary` against a bare read-and-inflate floor, and reports
# peak memory. Needs the normal build with benchmarks
# (scripts/build.sh normal -DZEMLO_BENCH=ON).
#   bench/summary/run.sh [work folder, default build/bench-summary]
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${1:-build/bench-summary}
mkdir -p "$work"
gen=build/tools/zemlo_resultgen
client=build/stage/bin/zemloclient
floor=build/bench/summary/summary_floor

# (a) 10,000 blocks with 4 maps of side 64: 1.3 GiB of inflated records.
[ -f "$work/big.zres" ] || $gen synth "$work/big.zres" --blocks 10000 --fanout 16 --maps 4 --side 64 --fill 5 --level 6
# (b) 1,000,000 small blocks without maps.
[ -f "$work/many.zres" ] || $gen synth "$work/many.zres" --blocks 1000000 --fanout 8 --maps 0 --level 0

for file in big many; do
  echo "== $file: $(du -h "$work/$file.zres" | cut -f1) on disk"
  hyperfine --warmup 1 --runs 5 --export-markdown "$work/$file.md" \
    -n floor "$floor $work/$file.zres" \
    -n summary "$client summary $work/$file.zres > /dev/null"
  for cmd in floor summary; do
    if [ $cmd = floor ]; then run=("$floor" "$work/$file.zres"); else run=("$client" summary "$work/$file.zres"); fi
    rss=$( { /usr/bin/time -f '%M' "${run[@]}" > /dev/null; } 2>&1 | tail -1)
    echo "peak RSS $cmd: $((rss / 1024)) MiB"
  done
done
