// A loop in a shared library: zt_lib_walk(buf, n) reads n 8-byte words in a
// row, 4 instructions per iteration (n >= 1).
        .text
        .globl zt_lib_walk
        .type zt_lib_walk, @function
zt_lib_walk:
#if defined(__x86_64__)
        xor %eax, %eax
.Lwalk:
        add (%rdi), %rax
        add $8, %rdi
        sub $1, %rsi
        jnz .Lwalk
        ret
#elif defined(__i386__)
        mov 4(%esp), %ecx
        mov 8(%esp), %edx
        xor %eax, %eax
.Lwalk:
        add (%ecx), %eax
        add $8, %ecx
        sub $1, %edx
        jnz .Lwalk
        ret
#endif
        .size zt_lib_walk, .-zt_lib_walk
        .section .note.GNU-stack,"",@progbits
