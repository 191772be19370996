#include "linux/board_fault.hpp"

#include "os/raw_write.hpp"

void report_trace_behind_board() { write_error_raw("kelvo: the trace ends before the board's last changes.\n"); }
