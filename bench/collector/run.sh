#!/usr/bin/env bash
# Speed and memory of the collector, side by side in one run.
#
#   bench/collector/run.sh [build folder]     (default: build)
#
# Six programs: a 512 x 512 matrix multiply and a 1024 x 1024 Jacobi
# stencil (numerical kernels, gcc -O2, written here), and `gzip -9`,
# `bzip2 -9`, `xz -6` and `pigz -p 4 -9` (four threads) of the same text-like
# input, as Debian ships them. Each is run natively, under
# `valgrind --tool=none`, under the zemlo tool, under the zemlo tool with
# the loops of its kernel watched (found with `zemloclient scan`; only
# where the kernel has a symbol: matmul, stencil, BZ2_compressBlock of
# libbz2), with the data objects that are off by default (--objects=yes,
# which runs the tool as zemloobj: Valgrind's allocator replaces the
# program's), with the block figures that are off by default (--lines=yes,
# --strides=yes, then both) and under
# `valgrind --tool=cachegrind --cache-sim=no`.
#
# The runs of a program alternate (one of each, then again) so that the
# load of a shared machine falls on all of them alike; every figure is the
# median of REPEATS rounds. CPU time is user + system of all threads.
# Ratios are against --tool=none and against native; the goal column says
# whether the tool is within 1.3x --tool=none, and whether an option adds
# no more than 0.2x of --tool=none on top of the tool without it.
#
# Environment:
#   REPEATS=3      rounds per program (the median is reported)
#   INPUT_MB=20    size of the compressors' input
#   PROGRAMS=...   the programs to run, a subset of
#                  "matmul stencil gzip bzip2 xz pigz" (default: all)
#   OPTIONS=yes    also the --lines/--strides runs and cachegrind ("no"
#                  halves the run)
#   TOUCH_GIB=4    memory touched by the peak resident memory program
#                  (0 skips that part)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
stage=$(realpath "$build/stage")
client=$stage/bin/zemloclient
repeats=${REPEATS:-3}
input_mb=${INPUT_MB:-20}
programs=${PROGRAMS:-matmul stencil gzip bzip2 xz pigz}
options=${OPTIONS:-yes}
gib=${TOUCH_GIB:-4}
goal=1.3
option_goal=0.2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zemlo=(env "VALGRIND_LIB=$stage/lib64" valgrind --tool=zemlo --result-dir="$work/results")
zemloobj=(env "VALGRIND_LIB=$stage/lib64" valgrind --tool=zemloobj --objects=yes
  --result-dir="$work/results")
mkdir -p "$work/results"

# Valgrind 3.19 does not read DWARF 5, gcc's default.
for p in matmul stencil touch; do
  gcc -O2 -g -gdwarf-4 -o "$work/$p" "bench/collector/$p.c"
done
# Text-like data, the same on every machine.
awk -v size=$((input_mb * 1048576)) 'BEGIN { srand(7); while (n < size) { w = "";
       l = 2 + int(rand() * 8);
       for (i = 0; i < l; i++) w = w sprintf("%c", 97 + int(rand() * rand() * 26));
       printf "%s%s", w, (rand() < 0.1 ? "\n" : " "); n += l + 1 } }' >"$work/input.txt"

"$client" scan "$work/matmul" matmul "$work/matmul.loops" >/dev/null
"$client" scan "$work/stencil" stencil "$work/stencil.loops" >/dev/null
libbz2=$(ldd "$(command -v bzip2)" | awk '/libbz2/ { print $3 }')
"$client" scan "$libbz2" BZ2_compressBlock "$work/bzip2.loops" >/dev/null

# measure <label> <command...>: appends "label cpu wall rss" to the rows.
measure() {
  local label=$1
  shift
  /usr/bin/time -f "%U %S %e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" </dev/null || {
    echo "failed: $*" >&2
    cat "$work/err" >&2
    exit 1
  }
  read -r user sys wall rss <"$work/time"
  echo "$label $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $wall $rss" >>"$work/rows"
}

# run_program <title> <loop file or ""> <command...>
run_program() {
  local title=$1 loops=$2
  shift 2
  : >"$work/rows"
  for ((round = 0; round < repeats; ++round)); do
    measure native "$@"
    measure none valgrind --tool=none "$@"
    measure zemlo "${zemlo[@]}" "$@"
    if [ -n "$loops" ]; then measure zemlo+loops "${zemlo[@]}" --zca="$loops" "$@"; fi
    measure +objects "${zemloobj[@]}" "$@"
    if [ "$options" = yes ]; then
      measure +lines "${zemlo[@]}" --lines=yes "$@"
      measure +strides "${zemlo[@]}" --strides=yes "$@"
      measure +both "${zemlo[@]}" --lines=yes --strides=yes "$@"
      measure cachegrind valgrind --tool=cachegrind --cache-sim=no \
        --cachegrind-out-file=/dev/null "$@"
    fi
  done
  printf '\n%s (median of %d rounds; ±: slowest / fastest round)\n' "$title" "$repeats"
  printf '  %-12s %7s %7s %8s %8s %8s %8s %7s %7s  %s\n' run "cpu s" "wall s" "cpu/none" \
    "wall/none" "cpu/nat" "wall/nat" "±cpu" "±wall" goal
  awk -v goal="$goal" -v option_goal="$option_goal" -v loops="$loops" '
    function median(list, n,   k, i, j, t, v) {
      k = split(list, v, " ")
      for (i = 1; i <= k; ++i) for (j = i + 1; j <= k; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
    }
    function spread(list,   k, i, v, lo, hi) {
      k = split(list, v, " "); lo = hi = v[1]
      for (i = 2; i <= k; ++i) { if (v[i] < lo) lo = v[i]; if (v[i] > hi) hi = v[i] }
      return lo > 0 ? hi / lo : 0
    }
    {
      if (!($1 in cpu)) order[++n] = $1
      cpu[$1] = cpu[$1] " " $2; wall[$1] = wall[$1] " " $3
    }
    END {
      for (i = 1; i <= n; ++i) { l = order[i]; c[l] = median(cpu[l]); w[l] = median(wall[l]) }
      for (i = 1; i <= n; ++i) {
        l = order[i]; verdict = ""
        if (l == "zemlo" || l == "zemlo+loops")
          verdict = sprintf("<= %.1fx none: %s", goal, c[l] / c["none"] <= goal ? "met" : "MISSED")
        else if (l ~ /^\+/)
          verdict = sprintf("<= zemlo + %.1fx none: %s", option_goal,
                            (c[l] - c["zemlo"]) / c["none"] <= option_goal ? "met" : "MISSED")
        printf "  %-12s %7.2f %7.2f %8.2f %8.2f %8.2f %8.2f %7.2f %7.2f  %s\n", l, c[l], w[l],
               c[l] / c["none"], w[l] / w["none"], c[l] / c["native"], w[l] / w["native"],
               spread(cpu[l]), spread(wall[l]), verdict
      }
      if (loops == "") printf "  %-12s  (no symbol for the kernel: no loops watched)\n", "zemlo+loops"
    }' "$work/rows"
}

wanted() { [[ " $programs " == *" $1 "* ]]; }

echo "collector benchmark, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)," \
  "input ${input_mb} MB, ${repeats} rounds"
in=$work/input.txt
if wanted matmul; then run_program "matmul 512x512 (gcc -O2)" "$work/matmul.loops" "$work/matmul"; fi
if wanted stencil; then
  run_program "stencil 1024x1024, 20 steps (gcc -O2)" "$work/stencil.loops" "$work/stencil"
fi
if wanted gzip; then run_program "gzip -9, ${input_mb} MB" "" gzip -9 -c "$in"; fi
if wanted bzip2; then run_program "bzip2 -9, ${input_mb} MB" "$work/bzip2.loops" bzip2 -9 -c "$in"; fi
if wanted xz; then run_program "xz -6, ${input_mb} MB" "" xz -6 -c "$in"; fi
if wanted pigz; then run_program "pigz -p 4 -9, ${input_mb} MB (threads)" "" pigz -p 4 -9 -c "$in"; fi
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$gib" != 0 ]; then
  printf '\npeak resident memory, a program touching %s GiB\n' "$gib"
  : >"$work/rows"
  measure native "$work/touch" "$gib"
  measure none valgrind --tool=none "$work/touch" "$gib"
  measure zemlo "${zemlo[@]}" "$work/touch" "$gib"
  measure +both "${zemlo[@]}" --lines=yes --strides=yes "$work/touch" "$gib"
  awk '{ printf "  %-12s %8.0f MiB   cpu %6.2f s\n", $1, $4 / 1024, $2 }' "$work/rows"
fi
