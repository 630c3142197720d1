#!/usr/bin/env bash
# Time to find one function in a library of 120,000 exported functions
# (240,000 function symbols over .symtab and .dynsym), side by side with nm
# listing the same file. Needs hyperfine.
#   bench/scan/find_function.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target zemloclient bench_scan_library >/dev/null
library=$build/bench/scan/libmany_functions.so
client=$build/stage/bin/zemloclient
output=$(mktemp)
trap 'rm -f "$output"' EXIT
echo "$(nm "$library" | wc -l) symbols in .symtab, $(nm -D "$library" | wc -l) in .dynsym"

"$client" scan "$library" f119999 "$output" >/dev/null

# f119999 is the last function of .symtab: the scan walks past 119,999
# others; a missing name makes it walk both tables to the end (and end with
# status 1, hence --ignore-failure).
hyperfine -N --ignore-failure --warmup 3 --runs 30 \
  -n "nm" "nm $library" \
  -n "nm -D" "nm -D $library" \
  -n "scan f0 (first symbol)" "$client scan $library f0 $output" \
  -n "scan f119999 (last of .symtab)" "$client scan $library f119999 $output" \
  -n "scan missing (every symbol)" "$client scan $library no_such_function $output"
