#include "sim/journal.hpp"

#include "sim/device.hpp"

namespace {

bool undo_sequence(BoardState& state)
{
    BoardJournal& journal = state.journal;
    if (journal.sequences_begun == journal.sequences_ended) {
        return false;
    }
    // Each count and row number read once, and checked where it was put.
    const std::uint32_t rows_saved = read_once(journal.rows_saved);
    const std::uint32_t saved = rows_saved < BOARD_FRAME_HEIGHT ? rows_saved : BOARD_FRAME_HEIGHT;
    for (std::uint32_t slot = 0; slot < saved; ++slot) {
        const std::uint16_t y = read_once(journal.saved_row_numbers[slot]);
        if (y < BOARD_FRAME_HEIGHT) {
            std::memcpy(state.frame[y], journal.saved_rows[slot], sizeof state.frame[y]);
        }
    }
    copy_settings(state, journal.settings_before);
    end_journaled_sequence(state);
    return true;
}

bool redo_access(BoardState& state)
{
    const std::uint64_t armed = read_once(state.journal.access_armed);
    const auto kind = static_cast<ArmedKind>(armed >> ARMED_KIND_SHIFT & 1);
    const auto port = static_cast<std::uint16_t>(armed >> 16 & 0xFF);
    const auto value = static_cast<std::uint16_t>(armed);
    const std::uint64_t count = kind == ArmedKind::byte_write ? state.byte_writes : state.word_writes;
    if (armed == 0 || (count & ARMED_COUNT_MASK) != armed >> ARMED_COUNT_SHIFT) {
        return false;
    }
    BoardDevice<DeviceHolding::at_once> device{};
    device.attach(state, 0);
    if (kind == ArmedKind::byte_write) {
        device.out_byte(port, static_cast<std::uint8_t>(value));
    } else {
        device.out_word(port, value);
    }
    return true;
}

}  // namespace

void copy_board_aside(BoardState& state)
{
    BoardAside& aside = state.aside;
    // Cleared first: a request made from here on is answered by a copy
    // of its own.
    aside.copy_wanted = 0;
    order_board_stores(state);
    const std::uint64_t copy = read_once(aside.copies_made) + 1;
    aside.copies_begun = copy;
    order_board_stores(state);
    std::memcpy(aside.shown, reinterpret_cast<const unsigned char*>(&state) + BOARD_ASIDE_START, BOARD_ASIDE_SIZE);
    order_board_stores(state);
    aside.copies_made = copy;
    order_board_stores(state);
}

bool settle_board(BoardState& state)
{
    const bool undone = undo_sequence(state);
    const bool redone = redo_access(state);
    order_board_stores(state);
    state.journal.access_armed = 0;
    return undone || redone;
}
