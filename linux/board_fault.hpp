// What kelvo's simulated board says of itself on the error stream while
// the run goes on. It ends no run: a board that can no longer be used is
// the viewer's to end (on_board_unusable, board/system.hpp).
#pragma once

// Says that the board took a change its trace lacks (the reset that ends
// a run, where the trace had no room for it), and goes on.
void report_trace_behind_board();
