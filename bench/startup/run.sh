#!/usr/bin/env bash
# Start-up of the commands that draw nothing (the usage text, summary of a
# tiny file, scan, dbscan), this build against others given on the command
# line (an older build that links the image library, say), in one run: CPU and
# wall time and peak RSS, the best of RUNS (default 3).
#   bench/startup/run.sh [other zemloclient...]
set -euo pipefail
cd "$(dirname "$0")/../.."
export RUNS=${RUNS:-3}
source bench/common/measure.sh
client=build/stage/bin/zemloclient
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build/tools/zemlo_resultgen describe samples/sample.txt "$work/tiny.zres"
sqlite3 "$work/tiny.db" <<'SQL'
CREATE TABLE dd_module_file(bin_located_path TEXT);
CREATE TABLE dd_module_segment(mod_file INTEGER);
CREATE TABLE dd_function(name TEXT);
CREATE TABLE dd_function_instance(function INTEGER, start_rva INTEGER, mod_seg INTEGER);
CREATE TABLE dd_function_range(func_inst INTEGER, start_rva INTEGER, size INTEGER);
CREATE TABLE dd_branch_type(name TEXT);
CREATE TABLE dd_basic_block(start_rva INTEGER, size INTEGER, last_instr_rva INTEGER,
  next_bb INTEGER, jump_target_bb INTEGER, branch_type INTEGER, mod_seg INTEGER);
SQL
elf=tests/symbols/corpus/sample-64.so

# Each measurement is 50 runs in a row (times of one run are below the
# clock's resolution); the figures are for all 50.
loop() { for ((i = 0; i < 50; i++)); do "$@" > /dev/null 2>&1 || true; done; }
export -f loop

row() {
  local label=$1
  shift
  floor_label=""
  measure "$label: this build" bash -c 'loop "$@"' _ "$client" "$@"
  set_floor "this build"
  for other in "${others[@]}"; do
    measure "$label: $other" bash -c 'loop "$@"' _ "$other" "$@"
  done
}

others=("$@")
for binary in "$client" "${others[@]}"; do echo "$binary: $(ldd "$binary" | wc -l) shared libraries"; done
measure_header "command (50 runs)"
row "usage"
row "summary <tiny file>" summary "$work/tiny.zres"
row "scan" scan "$elf" sum "$work/scan.loops"
row "dbscan" dbscan "$work/tiny.db" f "$work/dbscan.loops"
