#!/usr/bin/env bash
# Writes a shared library with <count> small exported functions f0 ... f<count-1>,
# so that .symtab and .dynsym each hold <count> function symbols.
#   make_many_functions.sh <output .so> <count>
set -euo pipefail
output=$1
count=$2
source=$(mktemp --suffix=.s)
trap 'rm -f "$source"' EXIT
awk -v count="$count" 'BEGIN {
  print "\t.text"
  for (i = 0; i < count; ++i) {
    printf "\t.globl f%d\n\t.type f%d, @function\nf%d:\n", i, i, i
    # A short loop, so the found function has code worth reading.
    printf "\txorl %%eax, %%eax\n.Lloop%d:\n\taddl %%edi, %%eax\n\tdecl %%esi\n\tjnz .Lloop%d\n\tret\n", i, i
    printf "\t.size f%d, .-f%d\n", i, i
  }
  print "\t.section .note.GNU-stack,\"\",@progbits"
}' > "$source"
gcc -shared -nostdlib -o "$output" "$source"
