// boot.S - a boot sector that runs QUELT.COM (the sectors after it) with the least of DOS
// under it: an emulator that checks segment limits in real mode as a CPU does, which DOSBox
// does not, shows that the start-up's unreal mode holds. Console output (int 21h 40h) goes
// to port 0xE9, and so do mode sets, as <graphics> and <text>; the exit (4Ch) is written
// there as "exit N", a #GP or #SS as a line that says so; then the machine shuts down.
// QUELT_FRAMES=3 is its environment, with room after it for a test to add a string; no file
// can be opened. The PSP's segment and the end of memory are the two words before the boot
// signature.
        .code16
        .globl  _start
        env = 0x0F00                    // its environment block
        sectors = 96                    // the program's sectors (48 KB, more than it has)
_start:
        cli
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        movw    $0x7C00, %sp
        movw    $dos, 0x21 * 4          // int 21h
        movw    %ax, 0x21 * 4 + 2
        movw    $fault, 0x0C * 4        // #SS and #GP: with no serial port and no IRQ 5,
        movw    %ax, 0x0C * 4 + 2       // nothing else raises 0Ch and 0Dh
        movw    $fault, 0x0D * 4
        movw    %ax, 0x0D * 4 + 2
        movl    0x10 * 4, %ebx          // int 10h: mode sets said, then the BIOS's own
        movl    %ebx, bios10
        movw    $video, 0x10 * 4
        movw    %ax, 0x10 * 4 + 2
        sti
        // sectors 2 onwards to psp:0100, one at a time (18 a track, 2 heads) by way of 0:0600,
        // as floppy DMA cannot cross a 64 KB boundary
        movw    psp, %ax
        addw    $0x10, %ax
        movw    %ax, %bp                // where the next sector goes
        movw    $1, %si                 // LBA
1:      movw    %si, %ax
        movb    $18, %bl
        divb    %bl                     // al = track * 2 + head, ah = sector - 1
        movb    %ah, %cl
        incb    %cl
        movb    %al, %ch
        shrb    $1, %ch
        movb    %al, %dh
        andb    $1, %dh
        xorb    %dl, %dl
        xorw    %bx, %bx
        movw    %bx, %es
        movw    $0x600, %bx
        movw    $0x0201, %ax
        int     $0x13
        jc      1b                      // retry
        pushw   %si
        movw    %bp, %es
        xorw    %di, %di
        movw    $0x600, %si
        movw    $512, %cx
        rep movsb
        popw    %si
        addw    $0x20, %bp
        incw    %si
        cmpw    $sectors + 1, %si
        jbe     1b
        // the environment and the PSP: the top of memory, where the environment is
        movw    $env, %ax
        movw    %ax, %es
        xorw    %di, %di
        movw    $envtext, %si
        movw    $envlen, %cx
        rep movsb
        movw    psp, %ax
        movw    %ax, %es
        movw    top, %bx
        movw    %bx, %es:2
        movw    $env, %es:0x2C
        movw    %ax, start + 2
        movw    %ax, %ds
        movw    %ax, %ss
        movw    $0xFFFE, %sp
        ljmp    *%cs:start

// int 10h: a mode set is written to port 0xE9 as <graphics> or <text> first.
video:  testb   %ah, %ah
        jnz     2f
        pushaw
        pushw   %ds
        pushw   %cs
        popw    %ds
        movw    $graphtext, %si
        movw    $graphlen, %cx
        cmpb    $0x13, %al
        je      1f
        movw    $texttext, %si
        movw    $textlen, %cx
1:      call    say
        popw    %ds
        popaw
2:      ljmp    *%cs:bios10

// int 21h: 0Bh and 07h from the BIOS keyboard, 40h to port 0xE9, 4Ch; handles are the
// console (4400h); anything else fails with "file not found".
dos:    pushw   %bp
        movw    %sp, %bp
        cmpw    $0x4400, %ax
        je      ioctl
        cmpb    $0x0B, %ah
        je      status
        cmpb    $0x07, %ah
        je      key
        cmpb    $0x40, %ah
        je      out
        cmpb    $0x4C, %ah
        je      quit
        movw    $2, %ax
        orb     $1, 6(%bp)              // carry set in the caller's flags
        popw    %bp
        iret
status: movb    $1, %ah
        int     $0x16
        movb    $0, %al
        jz      9f
        movb    $0xFF, %al
        jmp     9f
ioctl:  movw    $0x83, %dx              // a device, the console's input and output
        movw    %dx, %ax
        jmp     9f
key:    xorb    %ah, %ah
        int     $0x16
        jmp     9f
out:    pushw   %si
        pushw   %cx
        movw    %dx, %si
        call    say
        popw    %cx
        popw    %si
        movw    %cx, %ax
9:      andb    $0xFE, 6(%bp)           // carry clear
        popw    %bp
        iret
quit:   pushw   %cs
        popw    %ds
        addb    $'0', %al
        movb    %al, exitcode
        movw    $exittext, %si
        movw    $exitlen, %cx
        jmp     1f
fault:  pushw   %cs
        popw    %ds
        movw    $faulttext, %si
        movw    $faultlen, %cx
1:      call    say
        movw    $shuttext, %si          // the emulator's shutdown port
        movw    $8, %cx
        movw    $0x8900, %dx
        call    2f
        cli
3:      hlt
        jmp     3b

// CX bytes from DS:SI to port 0xE9.
say:    movw    $0xE9, %dx
2:      cld                             // a fault may come in the middle of a copy down
        jcxz    3f
1:      lodsb
        outb    %al, %dx
        loop    1b
3:      ret

envtext:
        .ascii  "QUELT_FRAMES=3\0\0"
        .fill   40                      // the room
        envlen = . - envtext
exittext:
        .ascii  "exit "
exitcode:
        .ascii  "?\n"
        exitlen = . - exittext
graphtext:
        .ascii  "<graphics>"
        graphlen = . - graphtext
texttext:
        .ascii  "<text>"
        textlen = . - texttext
bios10: .long   0
faulttext:
        .ascii  "a segment limit was exceeded\n"
        faultlen = . - faulttext
shuttext:
        .ascii  "Shutdown"

start:  .word   0x100, 0                // psp:0100
        // where DOS put the program and where its memory ends: tests change them here
        .org    506
psp:    .word   0x1000
top:    .word   0x9000
        .word   0xAA55
