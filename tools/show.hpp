// lumarca show: the board's frame printed in the terminal, once or as it
// changes.
#pragma once

#include "tools/board_watch.hpp"

enum class ShowFormat { automatic, symbols, sixels, kitty, iterm };

struct ShowRequest {
    ShowFormat format = ShowFormat::automatic;
    int columns = 0;  // 0: the terminal's own size, else 80 x 25
    int rows = 0;
    bool follow = false;
    // With follow: ends once the board has been still this long; 0 waits
    // for q or Ctrl-C.
    double still_seconds = 0;
};

// Prints the watched board scaled to fit, keeping its 640 x 400 shape;
// gives the utility's exit status.
int show_board(BoardWatch& watch, const ShowRequest& request);
