#!/usr/bin/env bash
# Writes a shared library whose function `nest` holds <depth> loops, each
# nested in the one before: the heads come one after the other, then the
# jumps back, innermost first.
#   make_nested_loops.sh <output .so> <depth>
set -euo pipefail
output=$1
depth=$2
source=$(mktemp --suffix=.s)
trap 'rm -f "$source"' EXIT
awk -v depth="$depth" 'BEGIN {
  print "\t.text\n\t.globl nest\n\t.type nest, @function\nnest:"
  for (i = 0; i < depth; ++i) printf ".Lhead%d:\n\tdecl %%edi\n", i
  for (i = depth - 1; i >= 0; --i) printf "\tjne .Lhead%d\n", i
  print "\tret\n\t.size nest, .-nest"
  print "\t.section .note.GNU-stack,\"\",@progbits"
}' > "$source"
gcc -shared -nostdlib -o "$output" "$source"
