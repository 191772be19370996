# The start of kelvo.exe and its break handler. The MZ header (kelvo.ld)
# puts SS at the data segment, which follows the code; DS and ES point at
# the PSP until they are set here.
        .code16
        .section .start, "ax"
        .globl _start
_start:
        cld
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    $__stack_top, %esp
        # C++ finds its zero-initialised data zero (kelvo.ld aligns both
        # ends to 16 bytes), a double word at a time.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        shrw    $2, %cx
        xorl    %eax, %eax
        rep stosl
        calll   dos_main
        # dos_main ends the process; should it come back, so does this.
        movw    $0x4CFF, %ax
        int     $0x21

# INT 23h: DOS calls it, while inside one of its calls, with the program's
# own stack. A break the program waits for comes back here, and the IRET
# lets DOS go on with the call.
        .globl  dos_break_entry
dos_break_entry:
        pushw   %ds
        pushw   %es
        pushal
        cld
        movw    %cs, %ax
        addw    $__code_paragraphs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        calll   dos_break
        popal
        popw    %es
        popw    %ds
        iret
