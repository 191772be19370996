// Keeping a board sequence whole: what a device writes to the journal as a
// sequence goes (BoardJournal in sim/board_state.hpp says what it holds),
// and settling one cut short. Each mark is ordered against the board's
// stores on both sides, and against nothing else, so that a row's values
// may stay in registers across it.
#pragma once

#include "board/protocol.hpp"
#include "sim/board_state.hpp"

#include <cassert>
#include <cstdint>
#include <cstring>

// Keeps every store to the board before this point before it, and every
// one after it after it. The stores of one process reach the mapping in
// the order they are made (x86 keeps stores in order), so another process,
// or the next opener after a SIGKILL, sees them so.
inline void order_board_stores(const BoardState& state) { asm volatile("" : : "m"(state) :); }

// The rows a sequence has saved, counted in the writer's own memory: the
// journal's count is written for whoever settles the board, and never read
// back, as anyone who may write the file may have changed it meanwhile.
struct SavedRows {
    std::uint32_t count;
};

// A sequence of many accesses: the header saved, then marked in progress.
inline SavedRows begin_journaled_sequence(BoardState& state)
{
    BoardJournal& journal = state.journal;
    journal.access_armed = 0;
    copy_settings(journal.settings_before, state);
    journal.rows_saved = 0;
    order_board_stores(state);
    journal.sequences_begun = journal.sequences_ended + 1;
    order_board_stores(state);
    return {0};
}

// Row y saved before the sequence first changes it (each row once, so
// that the journal's slots are never all taken).
inline void save_row(BoardState& state, SavedRows& saved, int y)
{
    BoardJournal& journal = state.journal;
    const std::uint32_t slot = saved.count;
    assert(slot < BOARD_FRAME_HEIGHT && static_cast<unsigned>(y) < BOARD_FRAME_HEIGHT);
    if (slot >= BOARD_FRAME_HEIGHT) [[unlikely]] {
        return;
    }
    std::memcpy(journal.saved_rows[slot], state.frame[y], sizeof state.frame[y]);
    journal.saved_row_numbers[slot] = static_cast<std::uint16_t>(y);
    order_board_stores(state);
    saved.count = slot + 1;
    journal.rows_saved = saved.count;
    order_board_stores(state);
}

// The sequence whole on the board: from here it is never undone.
inline void end_journaled_sequence(BoardState& state)
{
    order_board_stores(state);
    state.journal.sequences_ended = state.journal.sequences_begun;
    order_board_stores(state);
}

// A reader's request answered (BoardAside, sim/board_state.hpp): the board
// copied aside, as it is whole after an access or a sequence. Cold: a
// reader asks only while every read of its own found the board changing.
[[gnu::cold, gnu::noinline]] void copy_board_aside(BoardState& state);
// Where a writer's access or sequence ends, the board whole: one load and
// a branch while no reader asks.
inline void answer_board_readers(BoardState& state)
{
    if (read_once(state.aside.copy_wanted) != 0) [[unlikely]] {
        copy_board_aside(state);
    }
}

// An access on its own, as armed: its value in bits 0-15, its port's low
// byte in 16-23 and its kind in 24, so that the constant parts of an
// access's arm fold into one instruction; above them the low 39 bits of
// the count of its kind before it. 0 for none: a byte of 0 written to port
// 0, which changes nothing but its count, is never armed. The board's
// ports are all below 100h; an access to any other changes nothing but
// its count, and is armed as one to port 0.
enum class ArmedKind : std::uint64_t { byte_write = 0, word_write = 1 };
constexpr int ARMED_KIND_SHIFT = 24;
constexpr int ARMED_COUNT_SHIFT = 25;
constexpr std::uint64_t ARMED_COUNT_MASK = (std::uint64_t{1} << (64 - ARMED_COUNT_SHIFT)) - 1;

constexpr std::uint64_t armed_access(ArmedKind kind, std::uint16_t port, std::uint16_t value, std::uint64_t count)
{
    static_assert(BOARD_PORT_MODE < 0x100 && BOARD_PORT_BLUE < 0x100 && BOARD_PORT_DATA < 0x100);
    const std::uint64_t armed_port = port < 0x100 ? port : 0;
    // Added, not or-ed: the fields do not overlap, and a sum of a register,
    // a shifted register and a constant is one instruction.
    return std::uint64_t{value} + (armed_port << 16) + (static_cast<std::uint64_t>(kind) << ARMED_KIND_SHIFT) +
           ((count & ARMED_COUNT_MASK) << ARMED_COUNT_SHIFT);
}

// A sequence of many accesses cut short is undone: its rows and header
// put back as it found them. An access on its own cut short is made again
// from its start: each access sets what it sets from the selection and
// register index before it, which it does not change itself, so making it
// twice is making it once. Settling twice is settling once, so a program
// ended while it settles leaves the next one the same work. Rows and
// counts that no board program writes (a file made by hand) are passed
// over. Gives whether there was anything to settle.
bool settle_board(BoardState& state);
