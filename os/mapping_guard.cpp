#include "os/mapping_guard.hpp"

#include "os/raw_write.hpp"

#include <csignal>
#include <unistd.h>

namespace {

const char* guarded_prefix = "";
const char* guarded_path = "";
int guarded_status = 1;

void on_board_fault(int)
{
    write_error_raw(guarded_prefix);
    write_error_raw(guarded_path);
    write_error_raw(": the board state file was cut short while in use\n");
    _exit(guarded_status);
}

}  // namespace

void guard_board_mapping(const char* prefix, const char* path, int status)
{
    guarded_prefix = prefix;
    guarded_path = path;
    guarded_status = status;
    struct sigaction action {};
    action.sa_handler = on_board_fault;
    sigfillset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}
