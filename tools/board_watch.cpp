#include "tools/board_watch.hpp"

#include <cstring>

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
    if (board_still_at_path(board_.descriptor, place_.path)) {
        return true;
    }
    // Gone, or another file in its place: whatever is at the path now.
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
