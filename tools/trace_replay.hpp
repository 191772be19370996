// lumarca replay: a port trace's accesses and CRT BIOS calls made on the
// board one after the other, as a program would make them.
#pragma once

#include "sim/board_state.hpp"

// Replays the trace at path ("-" for standard input) on board, each access
// taking at least access_ns. 0 when the whole trace was replayed; 1, said
// why, when it cannot be read or a line is not in the format: the board
// keeps what the steps before it did. An ending signal stops it between
// two steps, and then ends the process by that signal. The lines of the
// board's accesses in the recorders' form are read a block at a time,
// unless by_lines asks for the line-by-line reading alone, whose board
// the blocks' must be.
int replay_trace(const char* path, const char* board_path, BoardState& board, long access_ns, bool by_lines = false);
