// lumarca view: a live window on the board's frame.
#pragma once

#include "sim/board_state.hpp"

// Shows state in a window scale times the board's size until the user
// closes it; gives the utility's exit status.
int view_board(const char* path, const BoardState& state, int scale);
