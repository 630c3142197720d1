#!/usr/bin/env bash
# diff and merge, in one run (wall and CPU time, peak RSS; bench/common/measure.sh):
#
# - diff of two files of 100,000 blocks (2 maps of side 16 each, every block
#   in both) as text, CSV and JSON, against `summary` of both files, one
#   after the other: diff reads both files as summary does, so it should stay
#   within 2x of that floor;
# - merge of 16, 32 and 64 files of 10,000 blocks each (the ranks of one
#   program: one tree, other addresses and counts), the 16-file row against
#   `summary` of its 16 inputs one after the other (merge reads each input
#   once, and should stay within 1.5x of that floor), the others against the
#   16-file row: time should grow with the input (2x, 4x), peak memory not,
#   as merge holds the merged tree and one input's tree and record.
#
# Needs the normal build with benchmarks (scripts/build.sh normal -DZEMLO_BENCH=ON).
#   bench/compare/run.sh [work folder, default build/bench-compare]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common/measure.sh
work=${1:-build/bench-compare}
mkdir -p "$work"
make=build/bench/compare/make_tool_files
client=build/stage/bin/zemloclient

for seed in 1 2; do
  [ -f "$work/diff-$seed.zres" ] || $make "$work/diff-$seed.zres" --blocks 100000 --seed "$seed"
done
echo "== diff of two files of 100,000 blocks ($(du -h "$work/diff-1.zres" | cut -f1) each on disk)"
measure_header "command"
measure "floor: summary of both" sh -c "$client summary $work/diff-1.zres; $client summary $work/diff-2.zres"
set_floor "summary of both"
measure "diff" "$client" diff "$work/diff-1.zres" "$work/diff-2.zres"
measure "diff --csv" "$client" diff "$work/diff-1.zres" "$work/diff-2.zres" --csv
measure "diff --json" "$client" diff "$work/diff-1.zres" "$work/diff-2.zres" --json

for ((rank = 0; rank < 64; rank++)); do
  file="$work/rank-$rank.zres"
  [ -f "$file" ] || $make "$file" --blocks 10000 --seed $((rank + 10)) --rank "$rank"
done
echo
echo "== merge of files of 10,000 blocks ($(du -h "$work/rank-0.zres" | cut -f1) each on disk)"
floor_label=""
measure_header "command"
measure "summary of one input" "$client" summary "$work/rank-0.zres"
summary_rss=$last_rss
summaries=""
for ((rank = 0; rank < 16; rank++)); do summaries+="$client summary $work/rank-$rank.zres; "; done
measure "floor: summary of the 16 inputs" sh -c "$summaries"
set_floor "summary of the 16"
for count in 16 32 64; do
  inputs=()
  for ((rank = 0; rank < count; rank++)); do inputs+=("$work/rank-$rank.zres"); done
  measure "merge of $count files" "$client" merge "$work/merged.zres" "${inputs[@]}"
  [ "$count" = 16 ] && set_floor "merge of 16"
  awk -v c="$last_cpu" -v w="$last_wall" -v n=$((count * 10000)) \
    'BEGIN{printf "%44s %9.2f %9.2f   us per input block\n", "", w / n * 1e6, c / n * 1e6}'
done
# What merge holds besides one input's tree: the merged tree's counters
# (at most the output's inflated data records) and one record.
plain=$($make --sizes "$work/merged.zres")
read -r out_plain out_largest <<< "$plain"
awk -v p="$out_plain" -v l="$out_largest" -v s="$summary_rss" 'BEGIN{
  printf "merged output: %.1f MiB of inflated data records (largest %.1f KiB); summary of one input: %.1f MiB peak\n", p / 1048576, l / 1024, s / 1024}'
rm -f "$work/merged.zres"
