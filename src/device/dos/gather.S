// gather.S - the DOS build's pixel loop: a frame's texels out of the 64 KB torus, two rows at a
// time, into the VGA in aligned four-byte stores; and the check that the torus is the texture's.
//
// The torus holds texel (u, v) at offset u * 256 + w, for every w with w mod 64 = v below 128:
// a texel's offset is its row's start (u0 * 256 + v0) plus its column's offset (du * 256 + dv),
// both parts of v below 64, so the low byte never carries and a 16-bit address wraps u by
// itself. Bytes 128 to 255 of each 256 are never read there: those of the first 128 hold a copy
// of the texture, 128 bytes each, for the check.
        .code16
        .text

// void dosgather(uint32_t torus): the whole frame into the VGA, from the torus at paragraph
// `torus`, by the column offsets dosgathercols[320] and the row starts dosgatherrows[200].
//
// Each pass of the inner loop draws 16 columns of a pair of rows: a column's offset is loaded
// once into BX or BP for both rows, whose starts are SI and DI; four texels of a row gather in
// EAX (the upper row) or EDX (the lower) for one store. ECX runs from -320 to 0 over the
// columns; GS is the paragraph at the end of the upper row (320 bytes is 20 paragraphs).
        .globl  dosgather
dosgather:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %fs
        pushw   %gs
        movw    24(%esp), %fs           // 16 + 4 bytes pushed, then the return address
        movw    $0xA000 + 20, %ax       // the end of row 0 of the VGA's frame
        movw    %ax, %gs
        pushl   $dosgatherrows          // the pair's row starts
1:      movl    (%esp), %ebx
        movw    (%ebx), %si
        movw    2(%ebx), %di
        movl    $-320, %ecx

        // Four columns, from offset c of the pass: the two on the right into the low words
        // first, then shifted up under the two on the left.
        .macro  four c
        movw    dosgathercols + 640 + 2 * \c + 4(, %ecx, 2), %bx
        movw    dosgathercols + 640 + 2 * \c + 6(, %ecx, 2), %bp
        movb    %fs:(%bx, %si), %al
        movb    %fs:(%bp, %si), %ah
        movb    %fs:(%bx, %di), %dl
        movb    %fs:(%bp, %di), %dh
        shll    $16, %eax
        shll    $16, %edx
        movw    dosgathercols + 640 + 2 * \c(, %ecx, 2), %bx
        movw    dosgathercols + 640 + 2 * \c + 2(, %ecx, 2), %bp
        movb    %fs:(%bx, %si), %al
        movb    %fs:(%bp, %si), %ah
        movb    %fs:(%bx, %di), %dl
        movb    %fs:(%bp, %di), %dh
        movl    %eax, %gs:\c(%ecx)
        movl    %edx, %gs:320 + \c(%ecx)
        .endm
2:      four    0
        four    4
        four    8
        four    12
        addl    $16, %ecx
        jnz     2b

        movw    %gs, %ax                // two rows down
        addw    $40, %ax
        movw    %ax, %gs
        addl    $4, (%esp)
        cmpl    $dosgatherrows + 400, (%esp)
        jne     1b
        addl    $4, %esp
        popw    %gs
        popw    %fs
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// int dossame(const void *texture, const void *torus): 1 when the torus's copy of the
// texture's 16,384 bytes is the texture, else 0. Both are offsets from our base.
        .globl  dossame
dossame:
        pushl   %esi
        pushl   %edi
        movl    12(%esp), %esi
        movl    16(%esp), %edi
        addl    $128, %edi
        movw    $128, %dx               // pieces of 128 bytes
1:      movl    $32, %ecx
        addr32 repe cmpsl
        jne     2f
        addl    $128, %edi              // the next 256 bytes' upper half
        decw    %dx
        jnz     1b
2:      sete    %al
        movzbl  %al, %eax
        popl    %edi
        popl    %esi
        retl

        .section .note.GNU-stack, "", @progbits
