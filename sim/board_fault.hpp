// How a fault of kelvo's simulated board ends the run: "kelvo: "
// and the refusal's words on the error stream, and status 2. The one place
// in sim/ that ends a process or speaks; reached from signal handlers too,
// hence write(2) and _exit.
#pragma once

constexpr int EXIT_BOARD_UNUSABLE = 2;

[[noreturn]] void end_by_board_fault();

// Says that the board took a change its trace lacks (the reset that ends
// a run, where the trace had no room for it), and goes on.
void report_trace_behind_board();
