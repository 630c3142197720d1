#!/usr/bin/env bash
# Every loop of the synthetic databases of 20,000, 200,000 and 2,000,000
# blocks, with and without indexes on dd_basic_block(start_rva) and
# dd_function_range(func_inst): dbscan's wall time, CPU time and peak RSS,
# next to the statements run as written where those finish within the time
# limit (the 2,000,000-block runs of the statements take hours and are
# skipped). Checks that both ways wrote the same bytes.
#   bench/dbscan/run_sizes.sh [build folder]   (default: build)
set -euo pipefail
build=${1:-build}
tool="$build/bench/dbscan/dbscan_sizes"
out="$build/bench-data/dbscan"
limit=600
printf '%-10s %-8s %-6s %9s %9s %9s\n' blocks index way wall_s cpu_s rss_mb
for routines in 10 100 1000; do
  for index in plain indexed; do
    database=$("$tool" prepare "$routines" "$index")
    blocks=$((routines * 2000))
    for way in fast given; do
      if [[ $way == given && $routines -ge 1000 ]]; then
        printf '%-10s %-8s %-6s %s\n' "$blocks" "$index" "$way" "skipped (hours)"
        continue
      fi
      if result=$(timeout "$limit" "$tool" run "$way" "$database" "$out/sizes-$way.txt"); then
        read -r wall cpu rss <<<"$result"
        printf '%-10s %-8s %-6s %9s %9s %9s\n' "$blocks" "$index" "$way" "$wall" "$cpu" "$rss"
      else
        printf '%-10s %-8s %-6s %s\n' "$blocks" "$index" "$way" "did not finish in ${limit}s"
        rm -f "$out/sizes-$way.txt"
      fi
    done
    if [[ -f $out/sizes-given.txt && $routines -lt 1000 ]]; then
      cmp -s "$out/sizes-fast.txt" "$out/sizes-given.txt" && echo "  same bytes" || echo "  DIFFERENT OUTPUT"
    fi
    rm -f "$out/sizes-given.txt"
  done
done
