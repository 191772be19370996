// How every operation of the simulated board that can fail says so: a
// result, and for a refusal the words that say why, kept until the next
// refusal as errno is kept, by each thread for itself ("PATH: reason:
// what the system said"). No heap and no stdio: kelvo's signal handlers
// open the board.
#pragma once

#include <initializer_list>

enum class [[nodiscard]] BoardResult{
    done,
    busy,     // another program holds the board, or another file has the name
    refused,  // board_refusal() says why
};

const char* board_refusal();
// The system's error number the last refusal was for (ENOENT: a missing
// folder), 0 for one of the board's own (a file that is no board).
int board_refusal_error();

// Records "PATH: reason", with ": " and the system's words for
// error_number unless it is 0, and gives BoardResult::refused.
BoardResult refuse(const char* path, const char* reason, int error_number = 0);
// Records the parts one after the other.
BoardResult refuse(std::initializer_list<const char*> parts);

// What the system calls error_number; safe in a signal handler.
const char* error_description(int error_number);
