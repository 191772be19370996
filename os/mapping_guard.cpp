#include "os/mapping_guard.hpp"

#include <csignal>

namespace {

void (*cut_short_end)() = nullptr;

void on_board_fault(int) { cut_short_end(); }

}  // namespace

void guard_board_mapping(void (*on_cut_short)())
{
    cut_short_end = on_cut_short;
    struct sigaction action {};
    action.sa_handler = on_board_fault;
    sigfillset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}
