// lumarca replay: a port trace's accesses and CRT BIOS calls made on the
// board one after the other, as a program would make them.
#pragma once

#include "sim/board_state.hpp"

// A board cut short behind lumarca's back faults the next access beyond
// its new end, from the moment it is mapped (its opening settles it
// there): guarded from before it is opened, the replay then ends with a
// line that says so, status 1.
void guard_replayed_board(const char* board_path);

// Replays the trace at path ("-" for standard input) on board, each access
// taking at least access_ns. 0 when the whole trace was replayed; 1, said
// why, when it cannot be read or a line is not in the format: the board
// keeps what the steps before it did. An ending signal stops it between
// two steps, and then ends the process by that signal. The lines of the
// board's accesses in the recorders' form are read a block at a time,
// unless by_lines asks for the line-by-line reading alone, whose board
// the blocks' must be.
int replay_trace(const char* path, const char* board_path, BoardState& board, long access_ns, bool by_lines = false);
