#!/usr/bin/env bash
# Installs what the program needs, builds only the program (no tests or
# benchmarks), and runs the main job end to end on the bundled program
# samples/matmul.c: builds it, finds every loop in it, runs it under the
# collector, and prints the summary and writes the HTML report of the result
# to build/demo/report.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
scripts/install-deps.sh program
echo "Building zemloclient (a minute or two)..."
scripts/build.sh program >/dev/null
client=build/stage/bin/zemloclient
work=build/demo
rm -rf "$work"
mkdir -p "$work"

echo
# DWARF 4, which every Valgrind reads (3.19 cannot read clang's DWARF 5).
echo "== gcc -O2 -gdwarf-4 -o $work/matmul samples/matmul.c"
gcc -O2 -gdwarf-4 -o "$work/matmul" samples/matmul.c
echo "== zemloclient scan $work/matmul '*' $work/loops.txt"
"$client" scan "$work/matmul" '*' "$work/loops.txt"
echo "== zemloclient collect $work/results $work/loops.txt -- $work/matmul"
"$client" collect "$work/results" "$work/loops.txt" -- "$work/matmul"
result=$(ls "$work"/results/matmul-*.zres)
echo "== zemloclient summary $result"
"$client" summary "$result"
echo "== zemloclient html $result $work/report"
"$client" html "$result" "$work/report"
echo
echo "HTML report of the demo program: open $(pwd)/$work/report/index.html in a browser"
echo
echo "The program is $(pwd)/build/stage/bin/zemloclient; to run it by name, put its folder on PATH:"
echo "    export PATH=\"$(pwd)/build/stage/bin:\$PATH\""
if [ -f build/packaging/zemloclient.1 ]; then
  echo "Its manual: man $(pwd)/build/packaging/zemloclient.1"
else
  echo "No manual page was made: scdoc, which writes it, is not installed (apt-get install scdoc)."
  echo "zemloclient <command> --help describes each command."
fi
echo "(demo done in $(( $(date +%s) - start )) s)"
