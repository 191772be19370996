#include "tests/fuzz/harness.hpp"

#include "driver/exits.hpp"

#include <cstdio>
#include <cstdlib>

BudgetPorts fuzz_board;

// The run's exits come back to the target instead of ending the process.
void end_process(int status) { throw RunEnded{status}; }

Platform connect_platform(BoardWait)
{
    std::fputs("fuzz target: the board is handed in, never connected\n", stderr);
    std::abort();
}
