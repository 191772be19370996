// lumarca show, in a build made without libchafa.
#include "tools/show.hpp"

#include <cstdio>

int show_board(BoardWatch&, const ShowRequest&)
{
    std::fputs(
        "lumarca: show needs libchafa, which this build was made without.\n"
        "Install it (on Debian: sudo apt-get install libchafa-dev), then build again.\n",
        stderr);
    return 1;
}
