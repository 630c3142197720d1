#!/usr/bin/env bash
# Speed and memory of the collector, side by side in one run.
#
#   bench/collector/run.sh [build folder]     (default: build)
#
# For each program: CPU time (user + system) and wall time of the program
# run natively, under `valgrind --tool=none`, under the zemlo tool without
# loops, the same with the block figures that are off by default
# (--lines=yes, --strides=yes, then both), under the zemlo tool with the
# loops of its hottest function (found with `zemloclient scan`), and under
# `valgrind --tool=cachegrind --cache-sim=no`; ratios are against
# --tool=none. Then the peak resident
# memory of a program touching 4 GiB (TOUCH_GIB changes that) natively,
# under --tool=none and under zemlo without and with the block figures.
#
# Programs: a 512 x 512 matrix multiply (loops of `matmul`), `gzip -9` of
# 20 MB (Debian's gzip has no symbols, so it has no loop column), and
# `bzip2 -9` of the same 20 MB (loops of BZ2_compressBlock in libbz2).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
stage=$(realpath "$build/stage")
client=$stage/bin/zemloclient
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zemlo=(env "VALGRIND_LIB=$stage/lib64" valgrind --tool=zemlo)

gcc -O2 -g -o "$work/matmul" bench/collector/matmul.c
gcc -O2 -g -o "$work/touch" bench/collector/touch.c
# 20 MB of text-like data, the same on every machine.
awk 'BEGIN { srand(7); while (n < 20971520) { w = ""; l = 2 + int(rand() * 8);
       for (i = 0; i < l; i++) w = w sprintf("%c", 97 + int(rand() * rand() * 26));
       printf "%s%s", w, (rand() < 0.1 ? "\n" : " "); n += l + 1 } }' > "$work/input.txt"

"$client" scan "$work/matmul" matmul "$work/matmul.loops" >/dev/null
libbz2=$(ldd "$(command -v bzip2)" | awk '/libbz2/ { print $3 }')
"$client" scan "$libbz2" BZ2_compressBlock "$work/bzip2.loops" >/dev/null

# measure <label> <command...>: prints CPU and wall seconds and peak RSS.
measure() {
  local label=$1
  shift
  /usr/bin/time -f "%U %S %e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" </dev/null || {
    echo "failed: $*" >&2
    cat "$work/err" >&2
    exit 1
  }
  read -r user sys wall rss <"$work/time"
  echo "$label $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $wall $rss"
}

run_program() {
  local name=$1 loops=$2
  shift 2
  local out=$work/results-$name
  mkdir -p "$out"
  {
    measure native "$@"
    measure none valgrind --tool=none "$@"
    measure zemlo "${zemlo[@]}" --result-dir="$out" "$@"
    measure +lines "${zemlo[@]}" --lines=yes --result-dir="$out" "$@"
    measure +strides "${zemlo[@]}" --strides=yes --result-dir="$out" "$@"
    measure +both "${zemlo[@]}" --lines=yes --strides=yes --result-dir="$out" "$@"
    if [ -n "$loops" ]; then
      measure zemlo+loops "${zemlo[@]}" --zca="$loops" --result-dir="$out" "$@"
    else
      echo "zemlo+loops - - -"
    fi
    measure cachegrind valgrind --tool=cachegrind --cache-sim=no \
      --cachegrind-out-file=/dev/null "$@"
  } >"$work/rows"
  local none_cpu
  none_cpu=$(awk '$1 == "none" { print $2 }' "$work/rows")
  printf '\n%s\n' "$name"
  printf '  %-12s %9s %9s %8s\n' run "cpu s" "wall s" "cpu/none"
  while read -r label cpu wall rss; do
    if [ "$cpu" = "-" ]; then
      printf '  %-12s %9s %9s %8s\n' "$label" n/a n/a n/a
    else
      printf '  %-12s %9.2f %9.2f %8.2f\n' "$label" "$cpu" "$wall" "$(awk -v a="$cpu" -v b="$none_cpu" 'BEGIN { print a / b }')"
    fi
  done <"$work/rows"
}

echo "collector benchmark, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
run_program "matmul 512x512" "$work/matmul.loops" "$work/matmul"
run_program "gzip -9, 20 MB" "" gzip -9 -c "$work/input.txt"
run_program "bzip2 -9, 20 MB" "$work/bzip2.loops" bzip2 -9 -c "$work/input.txt"

gib=${TOUCH_GIB:-4}
printf '\npeak resident memory, a program touching %s GiB\n' "$gib"
{
  measure native "$work/touch" "$gib"
  measure none valgrind --tool=none "$work/touch" "$gib"
  measure zemlo "${zemlo[@]}" --result-dir="$work" "$work/touch" "$gib"
  measure +both "${zemlo[@]}" --lines=yes --strides=yes --result-dir="$work" "$work/touch" "$gib"
} | awk '{ printf "  %-12s %8.0f MiB   cpu %6.2f s\n", $1, $4 / 1024, $2 }'

