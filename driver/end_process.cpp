#include "board/system.hpp"
#include "driver/exits.hpp"

void end_process(int status) { exit_process(status); }
