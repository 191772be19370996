// lumarca view, in a build made without SDL2.
#include "tools/view.hpp"

#include <cstdio>

int view_board(BoardWatch&, const char*, int)
{
    std::fputs(
        "lumarca: view needs SDL2, which this build was made without.\n"
        "Install it (on Debian: sudo apt-get install libsdl2-dev), then build again.\n",
        stderr);
    return 1;
}
