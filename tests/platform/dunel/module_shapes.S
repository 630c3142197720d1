# Functions of known shape that need their module to be analysed right:
# calls that never return. Linked into executables for i386 and x86-64,
# position-independent or not; the labels
# state what the analysis must find, as in loop_shapes.S:
#   <function>__loop<k>_d<depth>   head of the k-th loop in depth-first order
#   <function>__loop<k>_exit_<x>   an exit of loop k
#   <function>__loop<k>_return_<x> a return inside loop k (also an exit)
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

  .section .note.GNU-stack, "", @progbits
