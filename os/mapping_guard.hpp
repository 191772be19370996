// A file mapped into memory and cut short by another program faults the
// next access beyond its new end (SIGBUS). The guard hands the fault to
// the program, which ends with a line that says so.
#pragma once

// The line's words, after the board's path.
constexpr char BOARD_CUT_SHORT[] = "the board state file was cut short while in use";

// Installs the guard: on the fault, every signal held, on_cut_short, which
// ends the process (were it to come back, the access would fault again).
// It runs in a signal handler.
void guard_board_mapping(void (*on_cut_short)());
