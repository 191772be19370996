#include "tools/board_watch.hpp"

#include <cstring>

BoardWatch::BoardWatch(const BoardPlace& place, BoardFile&& board)
    : place_(place), board_(static_cast<BoardFile&&>(board)), state_(std::make_unique<BoardState>()),
      reading_(std::make_unique<BoardState>())
{
    power_on(*state_);
    present_ = read_board_state(board_.descriptor(), *state_);
}

bool BoardWatch::reopen_if_replaced()
{
    if (board_still_at_path(board_.descriptor(), place_.path)) {
        return true;
    }
    // Gone, or another file in its place: whatever is at the path now.
    BoardFile replacement;
    if (open_board_file(place_, {.use = BoardUse::look, .create_missing = false}, replacement) != BoardResult::done) {
        return false;
    }
    board_ = static_cast<BoardFile&&>(replacement);
    return true;
}

bool BoardWatch::refresh()
{
    const bool was_present = present_;
    present_ = reopen_if_replaced() && read_board_state(board_.descriptor(), *reading_);
    if (!present_) {
        return was_present;
    }
    // The whole board compared, frame and registers too: the counters
    // alone may come back to the same values, after a reset and a picture
    // of the same size. A read torn by a drawing run differs from the
    // whole board that follows, which is then read and shown in turn.
    const bool changed = !was_present || std::memcmp(reading_.get(), state_.get(), BOARD_SHOWN_SIZE) != 0;
    std::swap(state_, reading_);
    return changed;
}
