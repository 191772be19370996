// The board state file: where it is, and opening, creating, checking and
// mapping it. Everything here is safe to call from a signal handler: no heap,
// no stdio, only system calls and fixed buffers.
#pragma once

#include "sim/board_state.hpp"

#include <cstddef>

constexpr std::size_t BOARD_PATH_SIZE = 4096;
constexpr std::size_t BOARD_ERROR_SIZE = BOARD_PATH_SIZE + 256;

struct BoardText {
    char text[BOARD_ERROR_SIZE];
};

// LUMARCA_BOARD; else lumarca.board in $XDG_RUNTIME_DIR; else
// lumarca-<uid>.board in $TMPDIR or /tmp. False when the path is too long.
bool default_board_path(char (&path)[BOARD_PATH_SIZE]);

enum class BoardAccess {
    read_only,   // for looking: no lock, the frame may change under it
    read_write,  // for drawing: the board is held for the process
};

struct BoardFile {
    BoardState* state = nullptr;
    int descriptor = -1;
};

// Opens the state file at path, creating a powered-on board when there is
// none. A file that is not a board state file is refused and never written.
// On failure, why names the file and the reason.
bool open_board_file(const char* path, BoardAccess access, BoardFile& board, BoardText& why);
