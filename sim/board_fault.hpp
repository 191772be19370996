// How a fault of the simulated board ends a run: the reason on the error
// stream after "lumarca board: ", and status 2.
#pragma once

#include <initializer_list>

constexpr int EXIT_BOARD_UNUSABLE = 2;

// Writes the parts one after the other. Also reached from signal handlers,
// hence write(2) and _exit.
[[noreturn]] void refuse_board(std::initializer_list<const char*> parts);

// What the system calls error_number; safe in a signal handler.
const char* error_description(int error_number);
