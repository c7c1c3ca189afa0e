/* quelt.ld - QUELT.COM: one 64 KB segment from offset 0x100, start-up first, the stack at its
   top. The file holds code and data; the bss follows them in memory. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
SECTIONS {
  . = 0x100;
  .text : { *(.start) *(.text .text.*) }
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
/* DOS loads at most 65,280 bytes of a .COM; the stack needs room below 64 KB. */
ASSERT(__file_end - 0x100 <= 65280, "QUELT.COM is larger than the 65,280 bytes DOS loads")
ASSERT(__bss_end + 8192 <= __stack_top, "less than 8 KB is left for the stack")
