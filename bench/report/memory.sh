#!/usr/bin/env bash
# How the peak memory of `zemloclient html` grows with the counters of a
# result file: 400 blocks of 4 hit maps each (address sizes 1, 2, 4, 8), at
# map sides 64, 128 and 256 (16 times the counters from first to last, 105 MiB
# of them at side 256). Each row gives wall and CPU time and peak RSS, and its
# ratio to the side-64 row (bench/common/measure.sh). The report holds the
# counters of the pictures being drawn (each within its budget,
# kPictureMemoryBudget, on every core) and of one block's data file, not the
# file's. Then side 256 on one core and on every core.
#   bench/report/memory.sh [work folder, default build/bench-memory] [-- other zemloclient...]
# Other zemloclient programs (an older build, say) are measured on the same
# files, each row against the side-64 row of this build.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common/measure.sh
work=${1:-build/bench-memory}
shift || true
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
others=("$@")
mkdir -p "$work"
gen=build/tools/zemlo_resultgen
client=build/stage/bin/zemloclient

for side in 64 128 256; do
  file="$work/html-side-$side.zres"
  [ -f "$file" ] || $gen synth "$file" --blocks 400 --fanout 8 --maps 4 --side "$side" --fill 10 --level 6
done
echo "== html, 400 blocks x 4 maps; $(nproc) cores"
measure_header "command"
for side in 64 128 256; do
  measure "html, side $side" "$client" html "$work/html-side-$side.zres" "$work/out"
  [ "$side" = 64 ] && set_floor "side 64"
done
# The pictures of side 256 on every core against one core: each picture
# holds its own budget, so they run together.
file="$work/html-side-256.zres"
floor_label=""
echo
echo "== html, side 256: one core (taskset -c 0) against all $(nproc)"
measure_header "command"
measure "html, side 256, 1 core" taskset -c 0 "$client" html "$file" "$work/out"
set_floor "1 core"
measure "html, side 256, all cores" "$client" html "$file" "$work/out"
for other in "${others[@]}"; do
  for side in 64 128 256; do
    measure "$other, side $side" "$other" html "$work/html-side-$side.zres" "$work/out"
  done
done
rm -rf "$work/out"
