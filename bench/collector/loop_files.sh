#!/usr/bin/env bash
# What loop definitions files cost the collector, side by side in one run.
#
#   bench/collector/loop_files.sh [build folder]     (default: build)
#
# `zemloclient collect` of the 512 x 512 matrix multiply without a loop file,
# with its real loops, and with generated files far larger or odder than any
# scan writes: a million distinct loops of the program, 100,000 modules that
# never load, a million lines over 51 begin addresses, and 2,000 loops that
# all begin and end at one address. Each row gives the CPU and wall time of
# the whole collect (brax reads the file too), the seconds added to the run
# without a file, and the peak resident memory of the largest process.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
client=$(realpath "$build/stage/bin/zemloclient")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gcc -O2 -g -o "$work/matmul" bench/collector/matmul.c
"$client" scan "$work/matmul" matmul "$work/real.loops" >/dev/null
module="\"$work/matmul\""
# The generated loops begin at odd addresses past the program's code, so
# that they are placed but never run and the program runs as fast.
awk -v m="$module" 'BEGIN { for (i = 0; i < 1000000; ++i)
  printf "loop_begin %s 0x%x %x\nloop_end %s 0x%x %x\n\n", m, 1048576 + 2 * i, i, m, 1048577 + 2 * i, i }' \
  > "$work/million.loops"
awk 'BEGIN { for (i = 0; i < 100000; ++i)
  printf "loop_begin \"/opt/m%d/libm%d.so\" 0x%x %x\n\n", i, i, 4096 + i, i }' > "$work/modules.loops"
awk -v m="$module" 'BEGIN { for (i = 0; i < 1000000; ++i)
  printf "loop_begin %s 0x%x %x\n", m, 1048576 + 16 * (i % 51), i }' > "$work/shared.loops"
awk -v m="$module" 'BEGIN { for (i = 0; i < 2000; ++i)
  printf "loop_begin %s 0x100000 %x\nloop_end %s 0x100010 %x\n\n", m, i, m, i }' > "$work/one_address.loops"

# measure <label> <loop file or ""> : cpu s, wall s, peak RSS KiB.
measure() {
  local label=$1 loops=$2 out=$work/res-$1
  local words=("$client" collect "$out")
  [ -n "$loops" ] && words+=("$loops")
  /usr/bin/time -f "%U %S %e %M" -o "$work/time" "${words[@]}" -- "$work/matmul" \
    >/dev/null 2>"$work/err" || { echo "failed: $label" >&2; cat "$work/err" >&2; exit 1; }
  read -r user sys wall rss <"$work/time"
  echo "$label $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $wall $rss"
}

echo "loop files, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
{
  measure none ""
  measure real "$work/real.loops"
  measure million "$work/million.loops"
  measure modules "$work/modules.loops"
  measure shared "$work/shared.loops"
  measure one_address "$work/one_address.loops"
} >"$work/rows"
base=$(awk '$1 == "none" { print $2 }' "$work/rows")
printf '  %-12s %9s %9s %10s %9s %9s\n' file "size MB" "cpu s" "cpu added" "wall s" "RSS MiB"
while read -r label cpu wall rss; do
  size=0
  [ -f "$work/$label.loops" ] && size=$(stat -c %s "$work/$label.loops")
  printf '  %-12s %9.1f %9.2f %10.2f %9.2f %9.0f\n' "$label" "$(awk -v s="$size" 'BEGIN { print s / 1e6 }')" \
    "$cpu" "$(awk -v a="$cpu" -v b="$base" 'BEGIN { print a - b }')" "$wall" "$(awk -v r="$rss" 'BEGIN { print r / 1024 }')"
done <"$work/rows"
