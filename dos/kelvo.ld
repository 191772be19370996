/* kelvo.exe: a small-model MZ program. The code has segment 0 of the image
   to itself, the data (initialised, then zero-initialised, then the stack)
   the segment after it, each from offset 0. No relocations: the start takes
   the data segment from SS, which DOS sets from the header. */
OUTPUT_FORMAT(binary)
ENTRY(_start)

STACK_SIZE = 0x2000;
HEADER_SIZE = 32;

SECTIONS
{
    .header 0 : AT(0)
    {
        SHORT(0x5A4D)                              /* "MZ" */
        SHORT(__image_size % 512)                  /* bytes in the last page */
        SHORT((__image_size + 511) / 512)          /* pages */
        SHORT(0)                                   /* relocations */
        SHORT(HEADER_SIZE / 16)                    /* header paragraphs */
        SHORT(__minimum_paragraphs)                /* minimum allocation */
        SHORT(__minimum_paragraphs)                /* maximum: no more is used */
        SHORT(__code_paragraphs)                   /* SS */
        SHORT(__stack_top)                         /* SP */
        SHORT(0)                                   /* checksum */
        SHORT(_start)                              /* IP */
        SHORT(0)                                   /* CS */
        SHORT(0x1C)                                /* relocation table */
        SHORT(0)                                   /* overlay */
        . = HEADER_SIZE;
    }

    .text 0 : AT(HEADER_SIZE)
    {
        *(.start)
        *(.text .text.*)
        . = ALIGN(16);
    }
    __code_size = SIZEOF(.text);
    __code_paragraphs = __code_size / 16;

    .data 0 : AT(HEADER_SIZE + __code_size)
    {
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        . = ALIGN(16);
    }
    __image_size = HEADER_SIZE + __code_size + SIZEOF(.data);

    .bss SIZEOF(.data) (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        __bss_end = .;
        . += STACK_SIZE;
        __stack_top = .;
    }
    __minimum_paragraphs = (__stack_top - SIZEOF(.data)) / 16;

    ASSERT(__code_size <= 0x10000, "kelvo.exe: the code does not fit its 64 KB segment")
    ASSERT(__stack_top <= 0x10000, "kelvo.exe: data and stack do not fit their 64 KB segment")

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
