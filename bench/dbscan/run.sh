#!/usr/bin/env bash
# `zemloclient dbscan` of every loop against its floor, in one run: the
# sqlite3 shell reading every table the scan reads, whole, on the same
# database (wall and CPU time, peak RSS; bench/common/measure.sh). The
# synthetic databases hold 2,000,000 blocks, without and with indexes on
# dd_basic_block(start_rva) and dd_function_range(func_inst).
# Needs the normal build with benchmarks (scripts/build.sh normal -DZEMLO_BENCH=ON).
#   bench/dbscan/run.sh [other zemloclient...]
# Further zemloclient binaries (an older build, say) are measured beside this
# build's, and must write the same bytes.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common/measure.sh
others=("$@")
client=build/stage/bin/zemloclient
sizes=build/bench/dbscan/dbscan_sizes
work=build/bench-data/dbscan
tables="dd_module_file dd_module_segment dd_function dd_function_instance dd_function_range dd_branch_type dd_basic_block"
every_table=""
for table in $tables; do every_table+="SELECT * FROM $table; "; done

for index in plain indexed; do
  database=$("$sizes" prepare 1000 "$index")
  echo "== dbscan of every loop, 2,000,000 blocks, $index ($(du -h "$database" | cut -f1))"
  measure_header "command"
  measure "floor: sqlite3 reading every table" sqlite3 "$database" "$every_table"
  set_floor "sqlite3 floor"
  measure "dbscan" "$client" dbscan "$database" "" "$work/run-loops.txt"
  for other in "${others[@]}"; do
    measure "dbscan ($other)" "$other" dbscan "$database" "" "$work/run-other.txt"
    cmp -s "$work/run-loops.txt" "$work/run-other.txt" && echo "  same bytes" || echo "  DIFFERENT OUTPUT"
  done
  echo "  $(grep -c loop_begin "$work/run-loops.txt") loop groups written"
  rm -f "$work/run-loops.txt" "$work/run-other.txt"
done
