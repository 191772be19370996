#include "tools/board_watch.hpp"

#include <cstring>
#include <sys/stat.h>

BoardWatch::BoardWatch(const BoardPlace& place, BoardFile board)
    : place_(place), board_(board), state_(std::make_unique<BoardState>()),
      reading_(std::make_unique<BoardState>())
{
    power_on(*state_);
    present_ = read_board_state(board_.descriptor, *state_);
}

BoardWatch::~BoardWatch() { close_board_file(board_); }

bool BoardWatch::reopen_if_replaced()
{
    struct stat at_path {};
    struct stat held {};
    if (stat(place_.path, &at_path) != 0) {
        return false;
    }
    // A board removed while held may leave its inode's number to the one
    // made next: only a held file that still has a name is the board.
    if (fstat(board_.descriptor, &held) == 0 && held.st_nlink > 0 && held.st_dev == at_path.st_dev &&
        held.st_ino == at_path.st_ino) {
        return true;
    }
    BoardFile replacement;
    BoardText why;
    if (open_board_file(place_, {.use = BoardUse::look, .create_missing = false}, replacement, why) !=
        BoardOpened::opened) {
        return false;
    }
    close_board_file(board_);
    board_ = replacement;
    return true;
}

bool BoardWatch::refresh()
{
    const bool was_present = present_;
    present_ = reopen_if_replaced() && read_board_state(board_.descriptor, *reading_);
    if (!present_) {
        return was_present;
    }
    // The whole board compared, frame and registers too: the counters
    // alone may come back to the same values, after a reset and a picture
    // of the same size. A read torn by a drawing run differs from the
    // whole board that follows, which is then read and shown in turn.
    const bool changed = !was_present || std::memcmp(reading_.get(), state_.get(), sizeof(BoardState)) != 0;
    std::swap(state_, reading_);
    return changed;
}
