// kelvo on MS-DOS: the start (start.S) comes here, which runs the
// constructors, splits the command tail of the program segment prefix at
// blanks and hands it to the viewer.
#include "board/system.hpp"
#include "dos/dos.hpp"

// Where the linker script (kelvo.ld) puts the constructors.
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

// The command tail from the PSP, split at blanks.
extern "C" [[noreturn]] void dos_main()
{
    for (auto* constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
        (*constructor)();
    }
    DosRegisters call;
    call.ax = 0x6200;
    dos_call(call);
    const uint16_t psp = call.bx;
    static char tail[128];
    static char* argv[66];
    uint8_t length = 0;
    for (uint16_t offset = 0; offset < sizeof tail - 1; ++offset) {
        uint8_t byte;
        asm("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(byte) : "r"(psp), "r"(0x80u + offset) : "memory");
        if (offset == 0) {
            length = byte > 126 ? 126 : byte;
        } else if (offset <= length) {
            tail[offset - 1] = static_cast<char>(byte);
        }
    }
    static char program_name[] = "KELVO";
    int count = 0;
    argv[count++] = program_name;
    for (char* at = tail; *at != '\0';) {
        while (*at == ' ' || *at == '\t') {
            *at++ = '\0';
        }
        if (*at == '\0') {
            break;
        }
        argv[count++] = at;
        while (*at != '\0' && *at != ' ' && *at != '\t') {
            ++at;
        }
    }
    argv[count] = nullptr;
    exit_process(run_viewer(argv));
}
