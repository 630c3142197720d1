# Functions of known shape that need their module to be analysed right:
# calls that never return and jumps through switch tables. Linked into
# executables for i386 and x86-64, position-independent or not; the labels
# state what the analysis must find, as in loop_shapes.S:
#   <function>__loop<k>_d<depth>   head of the k-th loop in depth-first order
#   <function>__loop<k>_exit_<x>   an exit of loop k
#define FUNCTION(name) .globl name; .type name, @function; name:
#define END(name) .size name, .-name

  .text

FUNCTION(main)
  xor %eax, %eax
  ret
END(main)

# The check that fails calls abort, and the code after the call belongs to
# the loop: were the call taken to come back, the failing path would run on
# into the loop and stop being a way out.
FUNCTION(fails_in_loop)
  xor %ecx, %ecx
fails_in_loop__loop0_d0:
  inc %ecx
  cmp $100, %ecx
  ja fails_in_loop__loop0_exit_fail
  test $1, %ecx
  jne 1f
  cmp $50, %ecx
  jne fails_in_loop__loop0_d0
fails_in_loop__loop0_exit_end:
  ret
fails_in_loop__loop0_exit_fail:
  call abort@PLT
1:
  add $2, %ecx
  jmp fails_in_loop__loop0_d0
END(fails_in_loop)

# A dispatch loop whose cases are reached only through the table: case 3
# returns from inside the loop (which leaves it where the case begins), and
# values above 3 leave it.
FUNCTION(table_loop)
  xor %ecx, %ecx
#if defined(__x86_64__) && defined(__PIC__)
  lea table_loop_table(%rip), %rdx
#elif defined(__PIC__)
  call 0f
0:
  pop %edx
  add $_GLOBAL_OFFSET_TABLE_+(.-0b), %edx
#endif
table_loop__loop0_d0:
  mov %ecx, %eax
  and $7, %eax
  cmp $3, %eax
  ja table_loop__loop0_exit_default
#if defined(__x86_64__) && defined(__PIC__)
  movslq (%rdx,%rax,4), %rsi
  add %rdx, %rsi
  jmp *%rsi
#elif defined(__PIC__)
  # gcc -O1's form; -O2 loads the slot first and adds the GOT to it.
  mov %edx, %esi
  add table_loop_table@GOTOFF(%edx,%eax,4), %esi
  jmp *%esi
#elif defined(__x86_64__)
  jmp *table_loop_table(,%rax,8)
#else
  jmp *table_loop_table(,%eax,4)
#endif
1:
  add $3, %ecx
  jmp table_loop__loop0_d0
2:
  add $5, %ecx
  jmp table_loop__loop0_d0
3:
  inc %ecx
  jmp table_loop__loop0_d0
4:
table_loop__loop0_exit_case3:
  mov %ecx, %eax
  ret
table_loop__loop0_exit_default:
  xor %eax, %eax
  ret
END(table_loop)

  .section .rodata
  .p2align 3
table_loop_table:
#if defined(__x86_64__) && defined(__PIC__)
  .long 1b - table_loop_table, 2b - table_loop_table, 3b - table_loop_table
  .long 4b - table_loop_table
#elif defined(__PIC__)
  .long 1b@GOTOFF, 2b@GOTOFF, 3b@GOTOFF, 4b@GOTOFF
#elif defined(__x86_64__)
  .quad 1b, 2b, 3b, 4b
#else
  .long 1b, 2b, 3b, 4b
#endif

  .section .note.GNU-stack, "", @progbits
