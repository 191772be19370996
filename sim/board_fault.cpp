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
