// Loop kernels with known instruction counts for the collector's tests.
// Each loop is written out so that a test can compute exactly how many
// instructions an instance executes:
//
//   zt_nest(outer, inner)          outer loop: 3 + 3 * inner per iteration
//                                  inner loop: 3 per iteration
//   zt_walks(buf, n_seq, n_stride, stride)
//                                  loop 0 reads n_seq 8-byte words in a row,
//                                  loop 1 n_stride words `stride` bytes apart;
//                                  4 instructions per iteration each
//   zt_loop_calls(n, fn)           calls fn(i) for i in 0..n-1;
//                                  5 instructions per iteration besides fn
//   zt_noop(i)                     1 instruction (ret)
//   zt_fill(buf, n)                stores n words in a row (a word is 8
//                                  bytes on x86-64, 4 on i386)
//   zt_gather(buf, index, n)       adds buf[index[i]] for i in 0..n-1: a
//                                  word of index, then one of buf, each
//                                  round
//   zt_poke(p, n)                  stores a word at p, n times
// Counts must be at least 1.
        .text
#if defined(__x86_64__)
        .globl zt_nest
        .type zt_nest, @function
zt_nest:
        xor %eax, %eax
        mov %rdi, %rcx
.Louter:
        mov %rsi, %rdx
.Linner:
        add $1, %rax
        sub $1, %rdx
        jnz .Linner
        sub $1, %rcx
        jnz .Louter
        ret
        .size zt_nest, .-zt_nest

        .globl zt_walks
        .type zt_walks, @function
zt_walks:
        xor %eax, %eax
        mov %rdi, %r8
.Lseq:
        add (%r8), %rax
        add $8, %r8
        sub $1, %rsi
        jnz .Lseq
        mov %rdi, %r8
.Lstride:
        add (%r8), %rax
        add %rcx, %r8
        sub $1, %rdx
        jnz .Lstride
        ret
        .size zt_walks, .-zt_walks

        .globl zt_loop_calls
        .type zt_loop_calls, @function
zt_loop_calls:
        push %rbx
        push %r12
        push %r13
        mov %rdi, %rbx
        mov %rsi, %r12
        xor %r13d, %r13d
.Lcall:
        mov %r13, %rdi
        call *%r12
        add $1, %r13
        cmp %rbx, %r13
        jne .Lcall
        pop %r13
        pop %r12
        pop %rbx
        ret
        .size zt_loop_calls, .-zt_loop_calls

        .globl zt_noop
        .type zt_noop, @function
zt_noop:
        ret
        .size zt_noop, .-zt_noop

        .globl zt_fill
        .type zt_fill, @function
zt_fill:
        mov %rsi, %rax
.Lfill:
        mov %rax, (%rdi)
        add $8, %rdi
        sub $1, %rsi
        jnz .Lfill
        ret
        .size zt_fill, .-zt_fill

        .globl zt_gather
        .type zt_gather, @function
zt_gather:
        xor %eax, %eax
.Lgather:
        mov (%rsi), %rcx
        add (%rdi,%rcx,8), %rax
        add $8, %rsi
        sub $1, %rdx
        jnz .Lgather
        ret
        .size zt_gather, .-zt_gather

        .globl zt_poke
        .type zt_poke, @function
zt_poke:
        mov %rsi, %rax
.Lpoke:
        mov %rax, (%rdi)
        sub $1, %rsi
        jnz .Lpoke
        ret
        .size zt_poke, .-zt_poke
#elif defined(__i386__)
        .globl zt_nest
        .type zt_nest, @function
zt_nest:
        mov 4(%esp), %ecx
        xor %eax, %eax
.Louter:
        mov 8(%esp), %edx
.Linner:
        add $1, %eax
        sub $1, %edx
        jnz .Linner
        sub $1, %ecx
        jnz .Louter
        ret
        .size zt_nest, .-zt_nest

        .globl zt_walks
        .type zt_walks, @function
zt_walks:
        push %ebx
        push %esi
        push %edi
        mov 16(%esp), %edi
        mov 20(%esp), %esi
        mov 24(%esp), %edx
        mov 28(%esp), %ecx
        xor %eax, %eax
        mov %edi, %ebx
.Lseq:
        add (%ebx), %eax
        add $8, %ebx
        sub $1, %esi
        jnz .Lseq
        mov %edi, %ebx
.Lstride:
        add (%ebx), %eax
        add %ecx, %ebx
        sub $1, %edx
        jnz .Lstride
        pop %edi
        pop %esi
        pop %ebx
        ret
        .size zt_walks, .-zt_walks

        .globl zt_loop_calls
        .type zt_loop_calls, @function
zt_loop_calls:
        push %ebx
        push %esi
        push %edi
        mov 16(%esp), %ebx
        mov 20(%esp), %esi
        xor %edi, %edi
.Lcall:
        push %edi
        call *%esi
        add $4, %esp
        add $1, %edi
        cmp %ebx, %edi
        jne .Lcall
        pop %edi
        pop %esi
        pop %ebx
        ret
        .size zt_loop_calls, .-zt_loop_calls

        .globl zt_noop
        .type zt_noop, @function
zt_noop:
        ret
        .size zt_noop, .-zt_noop

        .globl zt_fill
        .type zt_fill, @function
zt_fill:
        mov 4(%esp), %edx
        mov 8(%esp), %ecx
        mov %ecx, %eax
.Lfill:
        mov %eax, (%edx)
        add $4, %edx
        sub $1, %ecx
        jnz .Lfill
        ret
        .size zt_fill, .-zt_fill

        .globl zt_gather
        .type zt_gather, @function
zt_gather:
        push %ebx
        push %esi
        mov 12(%esp), %ebx
        mov 16(%esp), %esi
        mov 20(%esp), %edx
        xor %eax, %eax
.Lgather:
        mov (%esi), %ecx
        add (%ebx,%ecx,4), %eax
        add $4, %esi
        sub $1, %edx
        jnz .Lgather
        pop %esi
        pop %ebx
        ret
        .size zt_gather, .-zt_gather

        .globl zt_poke
        .type zt_poke, @function
zt_poke:
        mov 4(%esp), %edx
        mov 8(%esp), %ecx
        mov %ecx, %eax
.Lpoke:
        mov %eax, (%edx)
        sub $1, %ecx
        jnz .Lpoke
        ret
        .size zt_poke, .-zt_poke
#endif
        .section .note.GNU-stack,"",@progbits
