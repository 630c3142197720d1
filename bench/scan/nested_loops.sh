#!/usr/bin/env bash
# `zemloclient scan` of one function whose loops nest 1,000, 10,000 and
# 100,000 deep, next to `objdump -d` of the same library: wall and CPU time
# and peak RSS (see bench/common/measure.sh). Time and memory should grow
# with the depth, not with its square.
#   bench/scan/nested_loops.sh [work folder, default build/bench-nesting] [other zemloclient...]
# Further zemloclient binaries (an older build, say) are measured beside this
# build's, on the same files, up to 10,000 loops (one whose time grows with
# the square of the depth would take many minutes beyond).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common/measure.sh
work=${1:-build/bench-nesting}
shift || true
others=("$@")
mkdir -p "$work"
cmake --build build --target zemloclient >/dev/null
client=build/stage/bin/zemloclient

for depth in 1000 10000 100000; do
  library=$work/nest$depth.so
  [ -f "$library" ] || bench/scan/make_library.sh nested "$library" "$depth"
  floor_label=""
  echo "== $depth nested loops"
  measure_header "command"
  measure "objdump -d" objdump -d "$library"
  set_floor "objdump -d"
  measure "zemloclient scan" "$client" scan "$library" nest "$work/loops.txt"
  if ((depth <= 10000)); then
    for other in "${others[@]}"; do
      measure "$other scan" "$other" scan "$library" nest "$work/loops.txt"
    done
  fi
done
