// The machine's own means for kelvo on MS-DOS: INT 21h, and the segments
// of a small-model program (code in CS; data, stack and strings in DS = ES
// = SS).
#pragma once

#include <stdint.h>

// The registers a DOS call takes and gives back; carry gives false, with
// the error's code in ax.
struct DosRegisters {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
};
bool dos_call(DosRegisters& registers);

// The offset of data in DS, as DOS takes it in DX.
inline uint16_t data_offset(const void* data) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data)); }

constexpr uint16_t DOS_OUTPUT = 1;
constexpr uint16_t DOS_ERROR = 2;

// Written out before the error stream and at the end, standard output
// held back only while it is not the console.
void flush_output();
// The INT 23h and INT 24h vectors as the program found them.
void restore_vectors();
