// In-process tests hand the board a MemoryBoard; reaching the platform's
// own board from a test is a fault of the test.
#include "board/platform.hpp"

#include <cstdio>
#include <cstdlib>

Platform connect_platform(BoardWait)
{
    std::fputs("test reached the platform board without a MemoryBoard\n", stderr);
    std::abort();
}
