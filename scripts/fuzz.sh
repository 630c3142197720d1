#!/usr/bin/env bash
# Runs every libFuzzer target of build-fuzz/ for a bounded time on a copy of
# its committed corpus, one target per processor at a time.
#   scripts/fuzz.sh [seconds per target, default 60]
#
# A fuzzer that cannot see the code it tests still runs millions of inputs
# and finds nothing, so each run is also checked for what it saw. A target
# fails when:
#   - an input crashes it, leaks or trips a sanitizer (libFuzzer's own status);
#   - the coverage of its corpus after the run is below what the committed
#     corpus alone reaches (both measured here, with this build). Some code
#     under test takes different branches from run to run (hash tables keyed
#     by temporary file names), so the figures of one corpus vary by about
#     1%; 2% below counts as lost;
#   - none of the functions it covers lies in a source file of src/ or
#     collector/: the code under test has no coverage instrumentation, and
#     the fuzzer is blind.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shopt -s nullglob
lists=(build-fuzz/fuzzers/*.txt)
if ((${#lists[@]} == 0)); then echo "no fuzz targets"; exit 0; fi
if ! command -v llvm-symbolizer >/dev/null 2>&1; then
  echo "llvm-symbolizer is missing (scripts/install-deps.sh installs it): cannot tell what the fuzzers see"
  exit 1
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-symbolize=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan_suppressions.txt}

# coverage <target> <log> <corpus folder>: runs every input of the folder once
# and prints libFuzzer's coverage counter figure; the log gets the covered
# functions. An input that crashes here is kept beside the log, never in the
# current folder.
coverage() {
  "$1" -runs=0 -rss_limit_mb=4096 -print_coverage=1 -artifact_prefix="$2-" "$3" >"$2" 2>&1 || true
  sed -n 's/.*\(INITED\|DONE\) *cov: \([0-9]*\).*/\2/p' "$2" | tail -n 1
}

# fuzz_one <list file>: fuzzes one target and checks what it saw. Its report
# goes to build-fuzz/<target>.report, its figures to build-fuzz/<target>.row;
# the status tells whether it passed.
fuzz_one() {
  local target corpus name log work before after seen failed=0
  IFS=$'\t' read -r target corpus < "$1"
  name=$(basename "$target")
  log=build-fuzz/$name
  exec >"$log.report" 2>&1
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  before=$(coverage "$target" "$log.before.log" "$work")
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=30 -print_final_stats=0 \
      -artifact_prefix="$log-" "$work" >"$log.log" 2>&1; then
    echo "FAILED: $name (see $log.log)"
    tail -n 40 "$log.log"
    failed=1
  fi
  after=$(coverage "$target" "$log.after.log" "$work")
  # Functions of src/ headers are compiled into the harness itself, so only
  # those of source files tell that the libraries are instrumented.
  seen=$(awk -v src="$PWD/src/" -v collector="$PWD/collector/" '$1 == "COVERED_FUNC:" &&
    (index($NF, src) == 1 || index($NF, collector) == 1) &&
    $NF ~ /\.(c|cpp):[0-9]+$/' "$log.after.log" | wc -l)
  if [ -z "$before" ] || [ -z "$after" ]; then
    echo "FAILED: $name reports no coverage (see $log.before.log, $log.after.log)"
    failed=1
  elif ((after * 50 < before * 49)); then
    echo "FAILED: $name covers $after after its run, less than the $before of its committed corpus"
    failed=1
  fi
  if ((seen == 0)); then
    echo "FAILED: $name covers no function of a source file in src/ or collector/: the code under test is not instrumented"
    failed=1
  fi
  printf '%-22s %8s %8s %8s %8s\n' "$name" "${before:-?}" "${after:-?}" "$seen" \
    "$(find "$work" -type f | wc -l)" >"$log.row"
  rm -rf "$work"
  return $failed
}

# The targets run side by side, one per processor: each is single-threaded.
echo "fuzzing ${#lists[@]} targets for ${seconds}s each, $(nproc) at a time"
status=0
running=0
for list in "${lists[@]}"; do
  if ((running >= $(nproc))); then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$list" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
for list in "${lists[@]}"; do
  name=$(basename "$(cut -f1 "$list")")
  cat "build-fuzz/$name.report"
done
printf '%-22s %8s %8s %8s %8s\n' target corpus after "src fns" inputs
for list in "${lists[@]}"; do
  cat "build-fuzz/$(basename "$(cut -f1 "$list")").row" 2>/dev/null || true
done
echo "(coverage counters of the committed corpus and of the corpus after the run;"
echo " functions of src/ source files covered; inputs in the corpus after the run)"
exit $status
