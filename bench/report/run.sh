#!/usr/bin/env bash
# `zemloclient html` against its floor (load, then the same pictures through
# bare libpng: build/bench/report/html_floor), single-threaded and on every
# core, each figure next to its floor, in one run: wall and CPU time and peak
# RSS (bench/common/measure.sh). 1 core is `taskset -c 0`.
#   bench/report/run.sh [work folder, default build/bench-report] [blocks...] [-- other zemloclient...]
# Blocks default to 2000; each file has 4 maps of side 64 a block (address
# sizes 1, 2, 4, 8), so blocks × 5 pictures.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common/measure.sh
work=${1:-build/bench-report}
shift || true
sizes=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do sizes+=("$1"); shift; done
[ $# -gt 0 ] && shift
others=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2000)
mkdir -p "$work"
gen=build/tools/zemlo_resultgen
client=build/stage/bin/zemloclient
floor=build/bench/report/html_floor
cores=$(nproc)

for blocks in "${sizes[@]}"; do
  file="$work/html-$blocks.zres"
  [ -f "$file" ] || $gen synth "$file" --blocks "$blocks" --fanout 8 --maps 4 --side 64 --fill 10 --level 6
  echo "== $blocks blocks, $((blocks * 5)) pictures, $(du -h "$file" | cut -f1) on disk; $cores cores"
  measure_header "command"
  measure "floor: libpng, 1 thread" "$floor" "$file" "$work/floor" 1
  set_floor "1-thread floor"
  measure "floor: libpng, $cores threads" "$floor" "$file" "$work/floor" "$cores"
  measure "html, all cores" "$client" html "$file" "$work/out"
  measure "html, 1 core (taskset -c 0)" taskset -c 0 "$client" html "$file" "$work/out"
  for other in "${others[@]}"; do
    measure "html ($other)" "$other" html "$file" "$work/out"
  done
  rm -rf "$work/floor" "$work/out"
done
