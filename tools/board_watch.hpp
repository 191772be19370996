// Follows the board state file while other programs draw on it, replace it
// or remove it: what a live view of the board reads.
#pragma once

#include "sim/state_file.hpp"

#include <memory>

class BoardWatch {
public:
    // Takes over board, opened for looking at place.
    BoardWatch(const BoardPlace& place, BoardFile&& board);
    BoardWatch(const BoardWatch&) = delete;
    BoardWatch& operator=(const BoardWatch&) = delete;

    // Reads the board again, reopening the file that has taken its path;
    // true when anything of it has changed. A board cut short
    // or removed leaves the last whole state in place.
    bool refresh();
    const BoardState& state() const { return *state_; }
    // False while no whole board is at the path.
    bool present() const { return present_; }
    const char* path() const { return place_.path; }

private:
    bool reopen_if_replaced();

    const BoardPlace place_;
    BoardFile board_;
    std::unique_ptr<BoardState> state_;
    std::unique_ptr<BoardState> reading_;
    bool present_ = false;
};
