#include "sim/board_fault.hpp"

#include "os/raw_write.hpp"
#include "sim/result.hpp"

#include <unistd.h>

void end_by_board_fault()
{
    write_error_raw("kelvo: ");
    write_error_raw(board_refusal());
    write_error_raw("\n");
    _exit(EXIT_BOARD_UNUSABLE);
}

void report_trace_behind_board() { write_error_raw("kelvo: the trace ends before the board's last changes.\n"); }
