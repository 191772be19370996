// The board's port accesses on the one simulated device a program drives,
// bound when the program is linked (see port_out_byte).
#pragma once

#include "sim/board_state.hpp"

// Points the port accesses at board, each taking at least access_ns (0 for
// no pacing). Until then no port may be used.
void attach_simulated_board(BoardState& board, long access_ns);
