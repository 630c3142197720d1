#!/usr/bin/env bash
# `zemloclient scan <binary> '*'` (the loops of every function) next to
# `objdump -d` of the same file: wall and CPU time and peak RSS (see
# bench/common/measure.sh), on /usr/bin/python3.11 and on the largest binary
# with a symbol table under /usr/bin and /usr/lib, or on the binaries given.
#   bench/scan/every_function.sh [binary...]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common/measure.sh
cmake --build build --target zemloclient >/dev/null
client=build/stage/bin/zemloclient
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

binaries=("$@")
if ((${#binaries[@]} == 0)); then
  [ -x /usr/bin/python3.11 ] && binaries+=(/usr/bin/python3.11)
  largest=$(find /usr/bin /usr/lib -type f -size +5M 2>/dev/null | while read -r file; do
    if readelf -S "$file" 2>/dev/null | grep -q ' \.symtab '; then
      echo "$(stat -c %s "$file") $file"
    fi
  done | sort -n | tail -1 | cut -d' ' -f2)
  [ -n "$largest" ] && binaries+=("$largest")
fi

for binary in "${binaries[@]}"; do
  floor_label=""
  "$client" scan "$binary" '*' "$work/loops.txt" 2>"$work/summary" >/dev/null
  echo "== $binary: $(du -h "$binary" | cut -f1), $(sed 's/^zemloclient: //' "$work/summary")"
  measure_header "command"
  measure "objdump -d" objdump -d "$binary"
  set_floor "objdump -d"
  measure "zemloclient scan '*'" "$client" scan "$binary" '*' "$work/loops.txt"
done
