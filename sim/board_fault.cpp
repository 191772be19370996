#include "sim/board_fault.hpp"

#include "os/raw_write.hpp"

#include <cstring>
#include <unistd.h>

void refuse_board(std::initializer_list<const char*> parts)
{
    write_error_raw("lumarca board: ");
    for (const char* part : parts) {
        write_error_raw(part);
    }
    write_error_raw("\n");
    _exit(EXIT_BOARD_UNUSABLE);
}

const char* error_description(int error_number)
{
    const char* description = strerrordesc_np(error_number);
    return description != nullptr ? description : "unknown error";
}
