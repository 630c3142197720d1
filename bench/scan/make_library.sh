#!/usr/bin/env bash
# Writes a shared library for the scan benchmarks, of one of two shapes:
#   make_library.sh many <output .so> <count>
#     <count> small exported functions f0 ... f<count-1>, each with a short
#     loop, so that .symtab and .dynsym each hold <count> function symbols;
#   make_library.sh nested <output .so> <depth>
#     one function `nest` whose <depth> loops each lie in the one before:
#     the heads one after the other, then the jumps back, innermost first.
set -euo pipefail
shape=$1
output=$2
count=$3
source=$(mktemp --suffix=.s)
trap 'rm -f "$source"' EXIT
awk -v shape="$shape" -v count="$count" 'BEGIN {
  print "\t.text"
  if (shape == "many") {
    for (i = 0; i < count; ++i) {
      printf "\t.globl f%d\n\t.type f%d, @function\nf%d:\n", i, i, i
      printf "\txorl %%eax, %%eax\n.Lloop%d:\n\taddl %%edi, %%eax\n\tdecl %%esi\n\tjnz .Lloop%d\n\tret\n", i, i
      printf "\t.size f%d, .-f%d\n", i, i
    }
  } else {
    print "\t.globl nest\n\t.type nest, @function\nnest:"
    for (i = 0; i < count; ++i) printf ".Lhead%d:\n\tdecl %%edi\n", i
    for (i = count - 1; i >= 0; --i) printf "\tjne .Lhead%d\n", i
    print "\tret\n\t.size nest, .-nest"
  }
  print "\t.section .note.GNU-stack,\"\",@progbits"
}' > "$source"
gcc -shared -nostdlib -o "$output" "$source"
