// lumarca run: a DOS program in the Unicorn CPU emulator, its ports and
// CRT BIOS calls made on the board through liblumarca.
#pragma once

#include <cstdint>

// The status of a run that failed in the emulator itself, kept apart from
// the program's own as env and timeout keep theirs: DOS programs end with
// small numbers (kelvo's are 0 to 3).
constexpr int EXIT_EMULATOR = 125;

struct Processor;

// The flags an 8086 (and a V30) and an 80286 in real mode give back
// through PUSHF: bits 12 to 15 always set, and always clear.
enum class OlderFlags { none, i8086, i80286 };

struct RunRequest {
    const char* board = nullptr;  // null: the board lumarca would use
    const char* trace = nullptr;
    std::uint64_t limit = 10'000'000'000ULL;
    std::int64_t break_at = -1;  // after this many port accesses; -1: never
    bool count = false;
    const Processor* estimate = nullptr;  // --estimate: the processor the run's clocks are estimated for
    // For the tests of what a program does on a machine Unicorn is not:
    // the flags word an older processor reads back (--flags-of), a
    // critical error at the program's Nth open or read of a file
    // (--critical-error-at; -1: never), and how deep its stack went
    // (--stack).
    OlderFlags flags_of = OlderFlags::none;
    std::int64_t critical_error_at = -1;
    bool stack = false;
    // Each drive's folder, A: to Z:; C: is the current folder where it is
    // not given.
    const char* drives[26] = {};
    const char* program = nullptr;
    char** arguments = nullptr;  // null-terminated
};

// The program's status, 2 for a command tail DOS cannot hold, or
// EXIT_EMULATOR.
int run_program(const RunRequest& request);
