// lumarca run, in a build made without libunicorn.
#include "tools/run.hpp"

#include <cstdio>

int run_program(const RunRequest&)
{
    std::fputs(
        "lumarca: run needs libunicorn, the Unicorn CPU emulator, which this build was made without.\n"
        "Install it (on Debian: sudo apt-get install libunicorn-dev), then build again.\n",
        stderr);
    return EXIT_EMULATOR;
}
