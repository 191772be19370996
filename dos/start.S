# The start of kelvo.exe and its break handler. The MZ header (kelvo.ld)
# puts SS at the data segment, which follows the code; DS and ES point at
# the PSP until they are set here.
        .code16
        .section .start, "ax"
        .globl _start
_start:
        # Before anything else, in instructions an 8086 has: the program
        # needs a 386. An 8086 or a V30 reads bits 12 to 15 of its flags
        # back set, whatever was written; an 80286 in real mode reads them
        # back clear. A 386 keeps what was written.
        pushf
        popw    %bx
        movw    %bx, %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      older_processor
        movw    %bx, %ax
        orw     $0x7000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        testw   $0x7000, %ax
        jz      older_processor
        pushw   %bx
        popf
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

# On an older processor: the fatal message on the error stream, as the
# viewer writes its own, and the end with status 2. Nothing else has been
# touched: no board, no file, no vector.
older_processor:
        pushw   %cs
        popw    %ds
        movw    $needs_386, %dx
        movw    $needs_386_end - needs_386, %cx
        movw    $2, %bx
        movb    $0x40, %ah
        int     $0x21
        movw    $0x4C02, %ax
        int     $0x21
needs_386:
        .ascii  "kelvo: Needs an 80386 or later.\r\n"
needs_386_end:

# INT 24h: DOS calls it for a critical error (a disk that cannot be read,
# a drive left open). Fail the call, so that it fails as any other error
# of that call does, and the viewer ends as it ends that call's failure,
# the board reset; DOS's own would ask Abort, Retry, Fail, and Abort would
# leave the board as it is. DOS allows Fail for the handle calls the
# viewer makes (open, read, seek).
        .globl  dos_critical_error_entry
dos_critical_error_entry:
        movb    $3, %al
        iret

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
