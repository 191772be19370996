// What the simulated Lumarca board holds. The state file is this record as
// it lies in memory, so every port access is a plain memory operation on
// the mapping; the file belongs to the machine that wrote it.
#pragma once

#include "board/protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr char BOARD_STATE_MAGIC[8] = {'L', 'U', 'M', 'A', 'R', 'C', 'A', '\0'};
// Raise it with every change to the layout below or to how the journal
// arms an access (sim/journal.hpp): a program must refuse a state file it
// would read wrongly, not draw into it. Journal.TheLayoutVersionNames...
// (tests/journal_test.cpp) holds what each version stands for.
constexpr std::uint32_t BOARD_STATE_VERSION = 4;
constexpr int BOARD_REGISTER_COUNT = 32;

// One channel of one pixel, 0 to 255: a type of its own, so that a frame's
// byte is not taken for a count, a character or a trace's byte unasked.
// It guarantees nothing for speed. GCC 12's link-time optimisation, which
// the measured builds use, gives every one-byte enumeration the aliasing
// of a character, and with std::uint8_t here kelvo executes the same
// instructions, but for a few of the assembler's padding
// (speed_screen_24_bits). What keeps a row's values in registers while
// its pixels are stored is elsewhere: the row's pass and the placement
// taken by value (render/), the sequence's ends ordered against the board
// alone (set_sequence_flag, board/platform.hpp: a full barrier there makes
// speed_screen_24_bits fail), the held signal's end that never comes back,
// and no call in a pixel's loop. In the file it is the byte it holds.
enum class Intensity : std::uint8_t {};

constexpr Intensity intensity_of(std::uint8_t value) { return static_cast<Intensity>(value); }
constexpr std::uint8_t value_of(Intensity intensity) { return static_cast<std::uint8_t>(intensity); }

// A field of a board that another process may change at any moment (the
// mapped file, which anyone who may write the file may write): loaded
// once, whole, into the reader's own memory, where it is checked and used.
// The compiler may neither load it again nor split the load, as it may
// with a plain read.
template <typename Field>
inline Field read_once(const Field& field)
{
    static_assert(std::is_integral_v<Field>);
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

// What the accesses change in the header, as the journal keeps it.
struct BoardSettings {
    std::uint8_t registers[BOARD_REGISTER_COUNT];
    std::uint8_t register_index;
    std::uint8_t mode;
    std::uint8_t text_display_on;
    std::uint8_t graphics_display_on;
    std::uint16_t selected_x;
    std::uint16_t selected_y;
    std::uint64_t byte_writes;
    std::uint64_t word_writes;
    std::uint64_t byte_reads;
};

// What a sequence of the board's accesses is changing, so that it is on
// the board whole or not at all, whatever ends the program that makes it:
// the next program that holds the board for drawing settles it
// (settle_board, sim/journal.hpp), and a reader applies it to its own copy.
// Two forms, one for each way a device holds its accesses:
// - a sequence of many accesses (a row, a board control) saves the
//   header and every row before it changes them, and is undone when cut
//   short: in progress while sequences_begun differs from sequences_ended;
// - an access on its own (the library, a replay step, PortIo) notes
//   itself in one store, armed, and is redone when cut short: in progress
//   while the count of its kind is the one armed.
struct BoardJournal {
    std::uint64_t sequences_begun;
    std::uint64_t sequences_ended;
    // The access on its own in progress, as armed_access (sim/journal.hpp)
    // packs it; 0 for none.
    std::uint64_t access_armed;
    // The header from registers to the counts, as the sequence found it.
    BoardSettings settings_before;
    std::uint32_t rows_saved;
    std::uint16_t saved_row_numbers[BOARD_FRAME_HEIGHT];
    Intensity saved_rows[BOARD_FRAME_HEIGHT][BOARD_FRAME_WIDTH][3];
};

// The board as a reader asked to see it, between two accesses. A reader
// that finds the board changing under every read of its own asks for it
// (copy_wanted); a writer that keeps the board's rules answers at the end
// of its next access or sequence: it clears the request, marks the copy
// begun, copies the board from its registers to the end of the frame
// here, and marks it made. The reader takes the copy once copies_made has
// passed the copies_begun it saw before asking, and finds copies_begun no
// further on after reading it: nothing was copied over it meanwhile.
struct BoardAside {
    std::uint8_t copy_wanted;  // 0 for none; a byte, which an access tests in one compare
    std::uint8_t unused[7];
    std::uint64_t copies_begun;
    std::uint64_t copies_made;
    unsigned char shown[BOARD_FRAME_HEIGHT * BOARD_FRAME_WIDTH * 3 + 256];
};

struct BoardState {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;  // sizeof(BoardState), as a check of the layout

    std::uint8_t registers[BOARD_REGISTER_COUNT];
    std::uint8_t register_index;
    std::uint8_t mode;
    // The host's displays, as the simulated CRT BIOS leaves them.
    std::uint8_t text_display_on;
    std::uint8_t graphics_display_on;
    std::uint16_t selected_x;
    std::uint16_t selected_y;

    // Port accesses since the last power-on reset.
    std::uint64_t byte_writes;
    std::uint64_t word_writes;
    std::uint64_t byte_reads;

    // Red, green, blue per pixel, row 0 at the top.
    Intensity frame[BOARD_FRAME_HEIGHT][BOARD_FRAME_WIDTH][3];

    BoardJournal journal;
    BoardAside aside;
};

// The board as it shows, without the journal: what two boards are compared
// by.
constexpr std::size_t BOARD_SHOWN_SIZE = offsetof(BoardState, journal);
// What a copy aside holds: the shown board from its registers on.
constexpr std::size_t BOARD_ASIDE_START = offsetof(BoardState, registers);
constexpr std::size_t BOARD_ASIDE_SIZE = BOARD_SHOWN_SIZE - BOARD_ASIDE_START;
static_assert(BOARD_ASIDE_SIZE <= sizeof(BoardAside::shown));

// The header's part that the accesses change, between a board and the
// journal's copy of it, which name the fields alike.
template <typename To, typename From>
void copy_settings(To& to, const From& from)
{
    for (int index = 0; index < BOARD_REGISTER_COUNT; ++index) {
        to.registers[index] = from.registers[index];
    }
    to.register_index = from.register_index;
    to.mode = from.mode;
    to.text_display_on = from.text_display_on;
    to.graphics_display_on = from.graphics_display_on;
    to.selected_x = from.selected_x;
    to.selected_y = from.selected_y;
    to.byte_writes = from.byte_writes;
    to.word_writes = from.word_writes;
    to.byte_reads = from.byte_reads;
}

// The frame as the bytes of an RGB picture, top row first.
inline const unsigned char* frame_bytes(const BoardState& state)
{
    return reinterpret_cast<const unsigned char*>(state.frame);
}

constexpr std::size_t BOARD_STATE_SIZE = sizeof(BoardState);

// The state of a board just switched on: frame black, registers and mode 0,
// counters 0, the host's displays on.
void power_on(BoardState& state);

// The resets a host may give a board it holds: its power cycled, as
// power_on leaves it; or the host machine's reset line, which clears what
// the board holds of the host's bus (the 32 registers, the register index,
// the mode, the selection) and restarts the host's displays, and keeps the
// frame and the counts of accesses, which only a power-on clears.
enum class BoardReset : std::uint8_t { power_on, bus };
// Either as one journaled sequence: a program ended at any moment of it
// leaves the board as it was before, or as it is after.
void reset_board(BoardState& state, BoardReset reset);
