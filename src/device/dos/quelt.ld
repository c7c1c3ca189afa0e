/* quelt.ld - QUELT.COM: one 64 KB segment from offset 0x100, start-up first, the stack at its
   top. The file holds code and data; the bss follows them in memory. The link drops sections
   nothing refers to (--gc-sections); the start-up and the constructors' table are kept. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
SECTIONS {
  . = 0x100;
  .text : { KEEP(*(.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.init_array .init_array.* .ctors .ctors.*))
    __init_array_end = .;
  }
  __file_end = .;
  .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(4); __bss_end = .; }
  __stack_top = 0xFFFC;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
/* That the file and the stack fit, scripts/dos checks after the link. */
