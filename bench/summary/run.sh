#!/usr/bin/env bash
# `zemloclient summary` against its floors, each figure next to its floor, in
# one run: wall and CPU time and peak RSS (see bench/common/measure.sh).
# Needs the normal build with benchmarks (scripts/build.sh normal -DZEMLO_BENCH=ON).
#   bench/summary/run.sh [work folder, default build/bench-summary] [other zemloclient...]
# Further zemloclient binaries (an older build, say) are measured beside this
# build's, on the same files.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common/measure.sh
work=${1:-build/bench-summary}
shift || true
others=("$@")
mkdir -p "$work"
gen=build/tools/zemlo_resultgen
client=build/stage/bin/zemloclient
floor=build/bench/summary/summary_floor

# big: 10,000 blocks with 4 maps of side 64: 1.26 GiB of inflated counters.
[ -f "$work/big.zres" ] || $gen synth "$work/big.zres" --blocks 10000 --fanout 16 --maps 4 --side 64 --fill 5 --level 6
# many: 1,000,000 small blocks without maps, stored uncompressed.
[ -f "$work/many.zres" ] || $gen synth "$work/many.zres" --blocks 1000000 --fanout 8 --maps 0 --level 0

for file in big many; do
  floor_label=""
  echo "== $file: $(du -h "$work/$file.zres" | cut -f1) on disk"
  measure_header "command"
  measure "floor: read() + zlib" "$floor" zlib "$work/$file.zres"
  set_floor "zlib floor"
  measure "floor: read() + libdeflate" "$floor" libdeflate "$work/$file.zres"
  measure "floor: mapped + libdeflate" "$floor" mapped "$work/$file.zres"
  measure "summary" "$client" summary "$work/$file.zres"
  for other in "${others[@]}"; do measure "summary ($other)" "$other" summary "$work/$file.zres"; done
  measure "floor: read() + libdeflate" "$floor" libdeflate "$work/$file.zres"
  set_floor "libdeflate floor"
  measure "summary" "$client" summary "$work/$file.zres"
  for other in "${others[@]}"; do measure "summary ($other)" "$other" summary "$work/$file.zres"; done
  measure "floor: mapped + libdeflate" "$floor" mapped "$work/$file.zres"
  set_floor "mapped floor"
  measure "summary" "$client" summary "$work/$file.zres"
  if [ "$file" = many ]; then
    blocks=1000000
    awk -v c="$last_cpu" -v w="$last_wall" -v n=$blocks 'BEGIN{printf "summary per block: %.2f us CPU, %.2f us wall\n", c / n * 1e6, w / n * 1e6}'
  fi
done
