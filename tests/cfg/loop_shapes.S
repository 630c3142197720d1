# Functions of known shape, assembled for i386 and x86-64 alike. The labels
# state what the analysis must find, and the test reads them from the object's
# symbol table:
#   <function>__loop<k>_d<depth>   head of the k-th loop in depth-first order
#   <function>__loop<k>_exit_<x>   an exit of loop k: a branch target or
#                                  fall-through outside it (a return inside
#                                  the loop's body is left where its return
#                                  path begins)
#ifdef __x86_64__
#define DX %rdx
#else
#define DX %edx
#endif

#define FUNCTION(name) .type name, @function; name:
#define END(name) .size name, .-name

  .text

FUNCTION(helper)
  ret
END(helper)

FUNCTION(straight)
  cmp $1, %eax
  je 1f
  inc %eax
1:
  call helper
  ret
END(straight)

FUNCTION(one_loop)
  xor %ecx, %ecx
one_loop__loop0_d0:
  inc %ecx
  cmp $10, %ecx
  jne one_loop__loop0_d0
one_loop__loop0_exit_a:
  ret
END(one_loop)

FUNCTION(two_loops)
  xor %ecx, %ecx
two_loops__loop0_d0:
  inc %ecx
  cmp $10, %ecx
  jne two_loops__loop0_d0
two_loops__loop0_exit_a:
  xor %edx, %edx
two_loops__loop1_d0:
  inc %edx
  cmp $10, %edx
  jne two_loops__loop1_d0
two_loops__loop1_exit_a:
  ret
END(two_loops)

FUNCTION(nest3)
  xor %eax, %eax
nest3__loop0_d0:
  xor %ecx, %ecx
nest3__loop1_d1:
  xor %edx, %edx
nest3__loop2_d2:
  inc %edx
  cmp $3, %edx
  jne nest3__loop2_d2
nest3__loop2_exit_a:
  inc %ecx
  cmp $3, %ecx
  jne nest3__loop1_d1
nest3__loop1_exit_a:
  inc %eax
  cmp $3, %eax
  jne nest3__loop0_d0
nest3__loop0_exit_a:
  ret
END(nest3)

# break, return and the normal end: three ways out.
FUNCTION(break_return)
  xor %ecx, %ecx
break_return__loop0_d0:
  cmp $5, %eax
  je break_return__loop0_exit_break
  cmp $7, %edx
  jne 1f
break_return__loop0_exit_return:
  ret
1:
  inc %ecx
  cmp $10, %ecx
  jne break_return__loop0_d0
break_return__loop0_exit_end:
  mov $1, %eax
break_return__loop0_exit_break:
  ret
END(break_return)

# continue: two jumps back to the head, still one loop.
FUNCTION(latches)
  xor %ecx, %ecx
latches__loop0_d0:
  inc %ecx
  test $1, %ecx
  jne latches__loop0_d0
  cmp $100, %ecx
  jl latches__loop0_d0
latches__loop0_exit_a:
  ret
END(latches)

# goto into the middle of a loop: entered at the head and at `1`.
FUNCTION(goto_middle)
  test %edx, %edx
  jne 1f
  xor %ecx, %ecx
goto_middle__loop0_d0:
  inc %ecx
1:
  add $2, %eax
  cmp $10, %eax
  jl goto_middle__loop0_d0
goto_middle__loop0_exit_a:
  ret
END(goto_middle)

# The same cycle entered at its bottom (a while loop's test) and at its top.
# The entry with the lower address is the head.
FUNCTION(goto_top)
  test %edx, %edx
  jne goto_top__loop0_d0
  jmp 1f
goto_top__loop0_d0:
  inc %eax
1:
  cmp $10, %eax
  jl goto_top__loop0_d0
goto_top__loop0_exit_a:
  ret
END(goto_top)

# A rarely taken part of the inner loop placed after the function's epilogue,
# as gcc -O2 does it. The epilogue lies among the outer loop's code but is
# where execution goes on after the loop, so it is the exit, not its return.
FUNCTION(after_return)
  xor %ecx, %ecx
after_return__loop0_d0:
  xor %edx, %edx
after_return__loop1_d1:
  test $1, %edx
  jne 2f
1:
  inc %edx
  cmp $5, %edx
  jne after_return__loop1_d1
after_return__loop1_exit_a:
  inc %ecx
  cmp $3, %ecx
  jne after_return__loop0_d0
after_return__loop0_exit_a:
  mov $1, %eax
  ret
2:
  add $2, %eax
  jmp 1b
END(after_return)

# A loop left from the middle of its body, where the test that ends it does
# not jump back: the exit is where the code after the loop begins, not the
# return that ends that code.
FUNCTION(middle_exit)
  xor %ecx, %ecx
middle_exit__loop0_d0:
  inc %ecx
  test $1, %ecx
  jne 1f
  add $3, %eax
1:
  cmp $10, %ecx
  je middle_exit__loop0_exit_a
  add %ecx, %eax
  jmp middle_exit__loop0_d0
middle_exit__loop0_exit_a:
  mov $1, %edx
  ret
END(middle_exit)

# A return inside the body whose return path restores a register first: the
# loop is left where that path begins.
FUNCTION(return_path)
  push DX
  xor %ecx, %ecx
return_path__loop0_d0:
  inc %ecx
  test $1, %ecx
  jne 1f
  cmp $7, %eax
  jne 1f
return_path__loop0_exit_return:
  pop DX
  ret
1:
  cmp $10, %ecx
  jne return_path__loop0_d0
return_path__loop0_exit_end:
  xor %eax, %eax
  pop DX
  ret
END(return_path)

# A switch through a table: the targets of the indirect jump are not in the
# code, so the jump leaves the loop as far as the analysis can tell.
FUNCTION(switch_loop)
  xor %ecx, %ecx
switch_loop__loop0_d0:
  cmp $3, %eax
  ja 2f
switch_loop__loop0_exit_table:
  jmp *DX
2:
  inc %ecx
  cmp $10, %ecx
  jl switch_loop__loop0_d0
switch_loop__loop0_exit_a:
  ret
END(switch_loop)

FUNCTION(calls_loop)
  xor %ecx, %ecx
calls_loop__loop0_d0:
  call helper
  call helper
  inc %ecx
  cmp $10, %ecx
  jl calls_loop__loop0_d0
calls_loop__loop0_exit_a:
  ret
END(calls_loop)

# Jumps out of the function: a conditional one to other code and a tail call.
FUNCTION(jumps_out)
jumps_out__loop0_d0:
  dec %ecx
  je helper
  cmp $3, %ecx
  jne jumps_out__loop0_d0
jumps_out__loop0_exit_tail:
  jmp helper
END(jumps_out)
.set jumps_out__loop0_exit_helper, helper

# The function's entry is the head.
FUNCTION(entry_loop)
entry_loop__loop0_d0:
  inc %eax
  cmp $10, %eax
  jl entry_loop__loop0_d0
entry_loop__loop0_exit_a:
  ret
END(entry_loop)

# A one-block loop closed by the loop instruction, inside a loop whose latch
# jumps over a hlt.
FUNCTION(self_loop)
self_loop__loop0_d0:
  mov $10, %ecx
self_loop__loop1_d1:
  loop self_loop__loop1_d1
self_loop__loop1_exit_a:
  dec %eax
  jne self_loop__loop0_d0
self_loop__loop0_exit_a:
  ret
  hlt
END(self_loop)
