#!/usr/bin/env bash
# The collector running a program with every loop of the program watched
# (the loop file of `zemloclient scan <program> '*'`) next to the same run
# without a loop file: wall and CPU time and peak RSS (see
# bench/common/measure.sh). The program is python3.11 compressing and
# parsing JSON, or a command given.
#   bench/scan/watch_every_loop.sh [program args...]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common/measure.sh
cmake --build build --target zemloclient >/dev/null
client=build/stage/bin/zemloclient
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command=("$@")
if ((${#command[@]} == 0)); then
  command=(/usr/bin/python3.11 -c
    "import json; d = [{'n': i, 's': str(i) * 3} for i in range(40000)]; json.loads(json.dumps(d))")
fi
"$client" scan "$(command -v "${command[0]}")" '*' "$work/loops.txt" 2>"$work/summary" >/dev/null
echo "== ${command[*]}"
echo "   watching $(sed 's/^zemloclient: //' "$work/summary") of $(command -v "${command[0]}")"
measure_header "command"
measure "natively" "${command[@]}"
measure "collect, no loop file" "$client" collect "$work/plain" -- "${command[@]}"
set_floor "no loop file"
measure "collect, every loop watched" "$client" collect "$work/loops" "$work/loops.txt" -- \
  "${command[@]}"
