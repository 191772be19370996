// The program's arithmetic model. It was written for a 16-bit machine: its
// positions, lengths and counts are 16-bit integers, and a value stored in
// one keeps only its low 16 bits. Files and flags can push values past
// that range, and what the program then does (which pixels wrap back onto
// the screen, which widths are refused) follows from the cut, so every cut
// is written as one, here, where it can be seen and searched for.
#pragma once

#include <stdint.h>

// The low 16 bits of value, as a signed number. Since C++20 the conversion
// is defined for every value (modulo 2^16), so this is exact and portable.
constexpr int16_t cut16(long long value) { return static_cast<int16_t>(value); }

static_assert(cut16(32767) == 32767 && cut16(32768) == -32768 && cut16(65536 + 5) == 5 && cut16(-65535) == 1);
