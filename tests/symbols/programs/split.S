/* Hand-made functions whose DWARF ranges the compiler would not produce on
   its own: an entry part of at most 5 bytes with the body elsewhere, and a
   function without debug information that is only 3 bytes long. */
        .text
        .globl  main
        .type   main, @function
main:
        xorl    %eax, %eax
        ret
        .size   main, .-main

/* 3 bytes, no debug information: its symbol gives the only range. */
        .globl  tiny
        .type   tiny, @function
tiny:
        xorl    %eax, %eax
        ret
        .size   tiny, .-tiny

/* Entry part of 5 bytes; the body of 6 bytes follows all_small. */
        .globl  five_then_six
        .type   five_then_six, @function
five_then_six:
        {disp32} jmp .Lfive_then_six_body
.Lfive_then_six_end:
        .size   five_then_six, .-five_then_six

/* Entry part of 5 bytes and a body of 3: no part larger than 5 bytes. */
        .globl  all_small
        .type   all_small, @function
all_small:
        {disp32} jmp .Lall_small_body
.Lall_small_end:
        .size   all_small, .-all_small

.Lfive_then_six_body:
        xorl    %eax, %eax
        nop
        nop
        nop
        ret
.Lfive_then_six_body_end:

.Lall_small_body:
        xorl    %eax, %eax
        ret
.Lall_small_body_end:

        .section .debug_abbrev,"",@progbits
.Labbrev:
        .uleb128 1              /* compile unit, with children */
        .uleb128 0x11
        .byte   1
        .uleb128 0x03, 0x08     /* name, string */
        .uleb128 0x11, 0x01     /* low_pc, addr */
        .uleb128 0x55, 0x17     /* ranges, sec_offset */
        .byte   0, 0
        .uleb128 2              /* subprogram, no children */
        .uleb128 0x2e
        .byte   0
        .uleb128 0x03, 0x08
        .uleb128 0x55, 0x17
        .byte   0, 0
        .byte   0

        .section .debug_info,"",@progbits
        .long   .Linfo_end - .Linfo_start
.Linfo_start:
        .short  4
        .long   .Labbrev
        .byte   8
        .uleb128 1
        .asciz  "split.S"
        .quad   0
        .long   .Lunit_ranges
        .uleb128 2
        .asciz  "five_then_six"
        .long   .Lfive_then_six_ranges
        .uleb128 2
        .asciz  "all_small"
        .long   .Lall_small_ranges
        .byte   0
.Linfo_end:

        .section .debug_ranges,"",@progbits
.Lunit_ranges:
        .quad   five_then_six, .Lall_small_body_end
        .quad   0, 0
/* The body is listed before the entry part on purpose. */
.Lfive_then_six_ranges:
        .quad   .Lfive_then_six_body, .Lfive_then_six_body_end
        .quad   five_then_six, .Lfive_then_six_end
        .quad   0, 0
.Lall_small_ranges:
        .quad   .Lall_small_body, .Lall_small_body_end
        .quad   all_small, .Lall_small_end
        .quad   0, 0

        .section .note.GNU-stack,"",@progbits
