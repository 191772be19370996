// kelvo on Linux: the viewer over the simulated board (simulated_board.cpp)
// and the system of system.cpp.
#include "board/system.hpp"

int main(int, char** argv) { exit_process(run_viewer(argv)); }
