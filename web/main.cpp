// kelvo in a web page: the viewer over the board in the instance's memory
// (platform.cpp) and the system of system.cpp, its arguments the page's.
#include "board/system.hpp"

int main(int, char** argv) { exit_process(run_viewer(argv)); }
