// lumarca view: a live window on the board's frame.
#pragma once

#include "tools/board_watch.hpp"

// Shows the watched board in a window scale times the board's size until
// the user closes it; gives the utility's exit status.
int view_board(BoardWatch& watch, const char* path, int scale);
