// start.S - the start-up of QUELT.COM: checks the CPU, moves the program to DOSBASE, enters
// unreal mode (4 GiB segment limits in real mode), clears the bss and runs main.
// The code is 16-bit; the compiled C++ uses 32-bit offsets from the one base of DS, ES, SS.
#include "dos.h"

        .code16
        .section .start, "ax"
        .globl _start
_start:                                 // DOS: CS = DS = ES = SS = our PSP, at offset 0x100
        cld
        // Unreal mode is made by a moment in protected mode, which a virtual 8086 task
        // (EMM386, a DOS box of a protected-mode system) cannot have.
        smsw    %ax
        testb   $1, %al
        jnz     v86
        // An x87: the sine tables are built with fsin and fcos.
        fninit
        movw    $0x5A5A, fpuword
        fnstsw  fpuword
        cmpb    $0, fpuword
        jne     nofpu
        // Room: the program's 64 KB at DOSBASE, at or above where DOS put us, and a heap.
        movw    %cs, %ax
        cmpw    $DOSBASE, %ax
        ja      toohigh
        movw    2, %dx                  // PSP: the first segment past our memory
        cmpw    $DOSTOPMIN, %dx
        jb      nomem
        movw    %ax, dospsp             // in .data: these move with the program
        movw    0x2C, %bx
        movw    %bx, dosenv
        movw    %dx, dostop

        // The GDT's linear address, for lgdt.
        cli
        xorl    %eax, %eax
        movw    %cs, %ax
        shll    $4, %eax
        addl    $gdt, %eax
        movl    %eax, gdtr + 2
        lgdtl   gdtr
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        jmp     1f                      // a 386 flushes its prefetch queue on a jump
1:      movw    $8, %bx                 // the flat data descriptor: its 4 GiB limit stays
        movw    %bx, %ds                // in the segment caches after the return
        movw    %bx, %es
        movw    %bx, %fs
        movw    %bx, %gs
        movw    %bx, %ss
        andb    $0xFE, %al
        movl    %eax, %cr0
        jmp     2f
2:      xorw    %ax, %ax                // real mode again, at base 0
        movw    %ax, %ds
        movw    %ax, %es
        movw    %cs, %ax
        movw    %ax, %ss

        // Our 64 KB to DOSBASE, from the top down: the two places may overlap.
        xorl    %esi, %esi
        movw    %cs, %si
        shll    $4, %esi
        addl    $0xFFFF, %esi
        movl    $(DOSBASE * 16 + 0xFFFF), %edi
        movl    $0x10000, %ecx
        std
        addr32 rep movsb
        cld
        ljmp    $DOSBASE, $3f
3:      movw    $DOSBASE, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        movl    $__stack_top, %esp
        sti

        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorb    %al, %al
        addr32 rep stosb
        movl    $__init_array_start, %ebx
4:      cmpl    $__init_array_end, %ebx
        jae     5f
        calll   *(%ebx)
        addl    $4, %ebx
        jmp     4b
5:      calll   main
        pushl   %eax
        calll   exit

// One line on standard error (DS:DX, CX bytes), exit status 2.
refuse: movw    $0x4000, %ax
        movw    $2, %bx
        int     $0x21
        movw    $0x4C02, %ax
        int     $0x21
v86:    movw    $v86msg, %dx
        movw    $v86len, %cx
        jmp     refuse
nofpu:  movw    $fpumsg, %dx
        movw    $fpulen, %cx
        jmp     refuse
toohigh:
        movw    $highmsg, %dx
        movw    $highlen, %cx
        jmp     refuse
nomem:  movw    $memmsg, %dx
        movw    $memlen, %cx
        jmp     refuse

// int intcall(int number, intregs *r): software interrupt 0x10, 0x16 or 0x21 with the
// registers of r, which get what the call returns; the result is the carry flag.
        .text
        .globl  intcall
intcall:
        pushal                          // 32 bytes, then the return address
        movl    40(%esp), %esi          // r
        pushl   36(%esp)                // the number, at 4(%esp) once r is pushed too
        pushl   %esi
        movl    (%esi), %eax
        movl    4(%esi), %ebx
        movl    8(%esi), %ecx
        movl    12(%esi), %edx
        movl    20(%esi), %edi
        movl    16(%esi), %esi
        cmpb    $0x10, 4(%esp)
        jne     1f
        int     $0x10
        jmp     3f
1:      cmpb    $0x16, 4(%esp)
        jne     2f
        int     $0x16
        jmp     3f
2:      int     $0x21
3:      pushw   %cs                     // CS is our base: DS and ES as they were
        popw    %ds
        pushw   %cs
        popw    %es
        xchgl   %esi, (%esp)            // r back; the returned esi on the stack
        pushfl
        movl    %eax, (%esi)
        movl    %ebx, 4(%esi)
        movl    %ecx, 8(%esi)
        movl    %edx, 12(%esi)
        movl    %edi, 20(%esi)
        popl    %eax
        movl    %eax, 24(%esi)          // flags
        popl    16(%esi)
        addl    $4, %esp                // the number
        andl    $1, %eax                // the carry, as eax when popal is done
        movl    %eax, 28(%esp)
        popal
        retl

        .data
        .globl  dospsp, dosenv, dostop
dospsp: .word   0
dosenv: .word   0
dostop: .word   0
fpuword:
        .word   0
        .balign 8
gdt:    .quad   0
        // selector 8: data, base 0, limit 4 GiB (4 KB units), writable, 16-bit
        .word   0xFFFF, 0x0000
        .byte   0x00, 0x92, 0x8F, 0x00
gdtr:   .word   15
        .long   0

v86msg: .ascii  "quelt: the CPU is in virtual 8086 mode (EMM386 or a protected-mode system's DOS box); "
        .ascii  "start quelt from plain DOS\r\n"
        v86len = . - v86msg
fpumsg: .ascii  "quelt: this PC has no maths coprocessor (x87 FPU), which quelt needs\r\n"
        fpulen = . - fpumsg
highmsg:
        .ascii  "quelt: DOS loaded quelt too high in memory; it needs to start below 192 KB\r\n"
        highlen = . - highmsg
memmsg: .ascii  "quelt: not enough memory; quelt needs 288 KB of conventional memory\r\n"
        memlen = . - memmsg

// The frame buffer of mode 0x13, at the VGA's own memory.
        .globl  screen
        .set    screen, 0xA0000 - DOSBASE * 16

        .section .note.GNU-stack, "", @progbits
