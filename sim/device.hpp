// The simulated board and CRT BIOS, acting on a BoardState.
//
// How the device answers what the program never does:
// - a channel write to a selection outside the 640 x 400 frame is ignored,
//   and a channel read there gives 0;
// - a zero word on the red port clears the four pixels from the selected
//   column in the selected row (those inside the frame) when the sequence of
//   accesses it belongs to ends (linux/device_ports.cpp; through PortIo every access
//   is a sequence of its own): a channel read or written after it in the
//   same sequence finds the pixel as it was, and is then cleared with it.
//   Any other word there is ignored, as are word writes to ports other than
//   column, row and red;
// - byte writes to the column and row ports, writes to register numbers of
//   32 and above, and reads of ports other than the three channels (which
//   give 0) change nothing.
//
// Every access is a few instructions on the mapped state, defined here so
// that the board's primitives can take it in whole: the program spends its
// time on the accesses themselves, and nothing around them.
#pragma once

#include "board/platform.hpp"
#include "board/protocol.hpp"
#include "sim/board_state.hpp"
#include "sim/journal.hpp"

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

// Pacing of the accesses, as LUMARCA_ACCESS_NS asks for it: whole
// nanoseconds from 0 to a second; more would overflow the pace's arithmetic
// long before a run ends, and no board is that slow.
constexpr long MAX_ACCESS_NS = 1'000'000'000;
constexpr char ACCESS_NS_FORM[] = "expected a whole number of nanoseconds from 0 to 1000000000, got ";
bool parse_access_ns(const char* text, long& access_ns);

// Sleeps until the monotonic clock reaches due_ns, once at least a
// millisecond is owed, and gives the time the board's pace goes on from:
// due_ns, or now for a run that fell behind (it waited for the disk, say),
// so that it does not rush to catch up. Takes no part of the device, so
// that using it leaves the device's fields where the compiler can keep
// them.
[[gnu::cold, gnu::noinline]] long long wait_for_pace(long long due_ns);
// The monotonic clock, in nanoseconds.
[[gnu::cold, gnu::noinline]] long long monotonic_clock_ns();

// Where a device holds the selection and the counts, which every access
// changes.
enum class DeviceHolding {
    // In a copy of its own from take_up to hand_back, the state holding
    // them before and after: the compiler keeps them in registers over a
    // whole row of pixels, where in the state they would be read and
    // written again at every access. The clears wait for the sequence's
    // end (write_clears); the rest of the frame is written at once.
    sequence,
    // In the state, where each access shows at once, clears and all: for
    // PortIo and the library, where every access is a sequence of its own.
    at_once,
};

// The selection and counts as a sequence's device holds them.
struct DeviceSelection {
    std::uint16_t selected_x;
    std::uint16_t selected_y;
    std::uint64_t byte_writes;
    std::uint64_t word_writes;
    std::uint64_t byte_reads;
    // Of the byte writes, those of the register index, a register and the
    // mode, which never change the frame: the device's own count, which
    // the state does not keep.
    std::uint64_t setting_writes;
};

// The device's logic, on plain data: a program that drives one board can
// hold it where the compiler sees every use of it (linux/device_ports.cpp), and the
// port accesses of a pixel then compile to a few stores. Made zeroed
// (static, or with {}), then attached.
template <DeviceHolding HOLDING>
struct BoardDevice {
    static constexpr bool SEQUENCE = HOLDING == DeviceHolding::sequence;
    struct NothingHeld {};

    BoardState* state;
    [[no_unique_address]] std::conditional_t<SEQUENCE, DeviceSelection, NothingHeld> copy;
    // The rows the sequence running may change, as the board stated them.
    [[no_unique_address]] std::conditional_t<SEQUENCE, SequenceRows, NothingHeld> rows;
    // access_ns > 0 makes the accesses take at least that long each, as
    // the real board's bus does (about 1000), so that a picture can be
    // watched as it is drawn: keep_pace waits for the time of every access
    // since it last did.
    long access_ns;
    std::uint64_t accesses_paced;
    long long paced_until_ns;
    // The board was put to rest since the pace was last kept.
    bool reset_since_paced;
    // The pixels zero words have cleared that write_clears has not yet
    // written, a bit each. The clear comes down the columns, a row apart,
    // where each store would wait for a cache line of its own; written row
    // after row, they take a fraction of the time.
    static constexpr int CLEARED_WORD_BITS = 64;
    static constexpr int CLEARED_WORDS_PER_ROW = BOARD_FRAME_WIDTH / CLEARED_WORD_BITS;
    struct ClearedPixels {
        std::uint64_t words[BOARD_FRAME_HEIGHT][CLEARED_WORDS_PER_ROW];
    };
    [[no_unique_address]] std::conditional_t<SEQUENCE, ClearedPixels, NothingHeld> cleared;
    bool clears_pending;
    struct WholeFrame {
        // The board's whole clear taken at once (take_clear), to be
        // written.
        bool clear_pending;
        // The frame was all zero when the last whole clear was written,
        // and the byte writes other than settings, any of which may be a
        // channel's, were so many; it is still while there has been none
        // since (blank). A clear of it then changes nothing, and a
        // sequence that finds it so and leaves it so has changed no row.
        // The settings are counted, as only a board control writes them,
        // so that a row's pixels count nothing more.
        bool blank;
        std::uint64_t blank_at_drawing_writes;
        bool blank_when_taken_up;
    };
    [[no_unique_address]] std::conditional_t<SEQUENCE, WholeFrame, NothingHeld> whole_frame;

    void attach(BoardState& board, long board_access_ns)
    {
        state = &board;
        if constexpr (SEQUENCE) {
            // Until a sequence says which, any row.
            rows = EVERY_ROW;
            take_up();
            // Pixels are noted only while a clear is pending, and writing
            // them leaves the record empty: a device made zeroed forgets
            // only what a run left pending (speed_one_pixel holds it).
            if (clears_pending) {
                std::memset(&cleared, 0, sizeof cleared);
            }
            whole_frame.clear_pending = false;
            whole_frame.blank = false;
        }
        access_ns = board_access_ns;
        accesses_paced = accesses();
        paced_until_ns = access_ns > 0 ? monotonic_clock_ns() : 0;
        reset_since_paced = false;
        clears_pending = false;
    }

    // The selection and counts, where this device holds them.
    auto& held()
    {
        if constexpr (SEQUENCE) {
            return copy;
        } else {
            return *state;
        }
    }
    const auto& held() const
    {
        if constexpr (SEQUENCE) {
            return copy;
        } else {
            return *state;
        }
    }

    // The selection and counts from the state, where anything that drove
    // the board before left them.
    std::uint64_t drawing_writes() const requires SEQUENCE { return copy.byte_writes - copy.setting_writes; }
    bool blank() const requires SEQUENCE
    {
        return whole_frame.blank && drawing_writes() == whole_frame.blank_at_drawing_writes;
    }
    void take_up() requires SEQUENCE
    {
        whole_frame.blank_when_taken_up = blank();
        copy = {.selected_x = state->selected_x,
                .selected_y = state->selected_y,
                .byte_writes = state->byte_writes,
                .word_writes = state->word_writes,
                .byte_reads = state->byte_reads,
                .setting_writes = copy.setting_writes};
        // Counted from the state's byte writes from here on.
        whole_frame.blank = whole_frame.blank_when_taken_up;
        whole_frame.blank_at_drawing_writes = drawing_writes();
    }

    // The selection and counts to the state, which then shows every access
    // made so far, once write_clears has written the clears.
    void hand_back() const requires SEQUENCE
    {
        state->selected_x = copy.selected_x;
        state->selected_y = copy.selected_y;
        state->byte_writes = copy.byte_writes;
        state->word_writes = copy.word_writes;
        state->byte_reads = copy.byte_reads;
    }

    // The board's clear (for_each_clear_word) as its accesses leave the
    // device, worked out once from them: the selection of its last ones,
    // and its count of word writes; its zero words clear every pixel.
    struct ClearMade {
        std::uint16_t selected_x = 0;
        std::uint16_t selected_y = 0;
        std::uint64_t word_writes = 0;
    };
    static constexpr ClearMade CLEAR_MADE = [] {
        ClearMade made;
        for_each_clear_word([&](std::uint16_t port, std::uint16_t value) {
            made.selected_x = port == BOARD_PORT_X ? value : made.selected_x;
            made.selected_y = port == BOARD_PORT_Y ? value : made.selected_y;
            ++made.word_writes;
        });
        return made;
    }();
    // The clear taken whole, as its accesses one by one would leave the
    // device: a sequence's clears wait for its end, so every pixel is
    // noted, and write_clears clears the frame a row at a time.
    void take_clear() requires SEQUENCE
    {
        static_assert(BOARD_FRAME_WIDTH % BOARD_CLEAR_GROUP_WIDTH == 0 && BOARD_CLEAR_GROUP_WIDTH <= 4);
        assert(rows.first <= 0 && rows.step < 1 && rows.first + rows.height >= BOARD_FRAME_HEIGHT);
        copy.selected_x = CLEAR_MADE.selected_x;
        copy.selected_y = CLEAR_MADE.selected_y;
        copy.word_writes += CLEAR_MADE.word_writes;
        whole_frame.clear_pending = true;
    }
    bool clears_waiting() const requires SEQUENCE { return clears_pending || whole_frame.clear_pending; }
    // The rows the sequence has changed, of those it stated: none where
    // the frame was blank when it was taken up and is blank still (the
    // clears written).
    SequenceRows rows_changed() const requires SEQUENCE
    {
        return blank() && whole_frame.blank_when_taken_up ? SequenceRows{0, 0, 0} : rows;
    }

    bool row_cleared_whole(int y) const requires SEQUENCE
    {
        for (int word = 0; word < CLEARED_WORDS_PER_ROW; ++word) {
            if (cleared.words[y][word] != ~std::uint64_t{0}) {
                return false;
            }
        }
        return true;
    }
    // Writes the pixels cleared since it last did into the frame, a row at
    // a time, in stores that leave the frame in the cache for the pixels
    // that usually follow: one memset of the whole frame is quicker, but its
    // stores bypass the cache, and the picture then waits for memory.
    void write_clears() requires SEQUENCE
    {
        if (whole_frame.clear_pending) {
            if (!blank()) {
                for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
                    std::memset(state->frame[y], 0, sizeof state->frame[y]);
                }
            }
            whole_frame.clear_pending = false;
            whole_frame.blank = true;
            whole_frame.blank_at_drawing_writes = drawing_writes();
        }
        if (!clears_pending) {
            return;
        }
        for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
            if (row_cleared_whole(y)) {
                std::memset(state->frame[y], 0, sizeof state->frame[y]);
            } else {
                for (int word = 0; word < CLEARED_WORDS_PER_ROW; ++word) {
                    for (std::uint64_t bits = cleared.words[y][word]; bits != 0; bits &= bits - 1) {
                        const int x = word * CLEARED_WORD_BITS + std::countr_zero(bits);
                        std::memset(state->frame[y][x], 0, sizeof state->frame[y][x]);
                    }
                }
            }
            std::memset(cleared.words[y], 0, sizeof cleared.words[y]);
        }
        clears_pending = false;
    }
    // Accesses that put the board to rest are not paced: that is the reset
    // that ends a run, which a signal must not wait for (at a second an
    // access, 30 s).
    // A device that holds nothing is paced after each access, one at a
    // time: the counts in the state are anyone's who may write the file,
    // and never say how long to wait.
    void keep_pace()
    {
        if (access_ns > 0) [[unlikely]] {
            long long owed = 1;
            if constexpr (SEQUENCE) {
                owed = static_cast<long long>(accesses() - accesses_paced);
                accesses_paced = accesses();
            }
            if (!reset_since_paced) {
                paced_until_ns = wait_for_pace(paced_until_ns + owed * access_ns);
            }
            reset_since_paced = false;
        }
    }

    // Inlined whatever the compiler would rather: a tiled picture costs a
    // seventh more where they are only inline (speed_tiled_8_bits holds
    // it).
    // An access on its own is armed before it changes anything and counted
    // once it has: cut short, the count still shows it armed.
    [[gnu::always_inline]] void out_byte(std::uint16_t port, std::uint8_t value)
    {
        if constexpr (!SEQUENCE) {
            arm(ArmedKind::byte_write, port, value, state->byte_writes);
        }
        switch (port) {
        case BOARD_PORT_RED:
            write_channel(0, value);
            break;
        case BOARD_PORT_GREEN:
            write_channel(1, value);
            break;
        case BOARD_PORT_BLUE:
            write_channel(2, value);
            break;
        case BOARD_PORT_INDEX:
            state->register_index = value;
            count_setting_write();
            break;
        case BOARD_PORT_DATA:
            if (const std::uint8_t index = read_once(state->register_index); index < BOARD_REGISTER_COUNT) {
                state->registers[index] = value;
            }
            count_setting_write();
            break;
        case BOARD_PORT_MODE:
            state->mode = value;
            reset_since_paced = reset_since_paced || value == BOARD_MODE_RESET;
            count_setting_write();
            break;
        default:
            break;
        }
        count(held().byte_writes);
    }

    [[gnu::always_inline]] void out_word(std::uint16_t port, std::uint16_t value)
    {
        if constexpr (!SEQUENCE) {
            arm(ArmedKind::word_write, port, value, state->word_writes);
        }
        switch (port) {
        case BOARD_PORT_X:
            held().selected_x = value;
            break;
        case BOARD_PORT_Y:
            held().selected_y = value;
            break;
        case BOARD_PORT_RED:
            if (value == 0) {
                clear_group();
            }
            break;
        default:
            break;
        }
        count(held().word_writes);
    }

    [[gnu::always_inline]] std::uint8_t in_byte(std::uint16_t port)
    {
        ++held().byte_reads;
        std::uint8_t value = 0;
        switch (port) {
        case BOARD_PORT_RED:
            value = read_channel(0);
            break;
        case BOARD_PORT_GREEN:
            value = read_channel(1);
            break;
        case BOARD_PORT_BLUE:
            value = read_channel(2);
            break;
        default:
            break;
        }
        return value;
    }

    // A device that holds nothing leaves the board whole after every
    // access, and whoever makes the access answers a reader's request
    // there, once it is made (the library where its calls return); a
    // sequence's device answers where the board takes the sequence
    // (sim/ports.cpp).
    void answer_readers() requires(!SEQUENCE) { answer_board_readers(*state); }

    // Every access made, of all three kinds.
    std::uint64_t accesses() const { return held().byte_writes + held().word_writes + held().byte_reads; }

private:
    void arm(ArmedKind kind, std::uint16_t port, std::uint16_t value, std::uint64_t count_before)
    {
        state->journal.access_armed = armed_access(kind, port, value, count_before);
        order_board_stores(*state);
    }
    void count(std::uint64_t& writes)
    {
        if constexpr (!SEQUENCE) {
            order_board_stores(*state);
        }
        ++writes;
    }
    void count_setting_write()
    {
        if constexpr (SEQUENCE) {
            ++copy.setting_writes;
        }
    }
    // The selection, read once for the access that uses it: in the state
    // it is anyone's who may write the file, and a second read could find
    // another pixel than the one tested to be in the frame.
    struct Selection {
        std::uint16_t x;
        std::uint16_t y;
    };
    Selection selection() const
    {
        if constexpr (SEQUENCE) {
            return {copy.selected_x, copy.selected_y};
        } else {
            return {read_once(state->selected_x), read_once(state->selected_y)};
        }
    }
    // Tested anew at every channel access; the compiler tests it once for
    // the accesses of a pixel, whose selection it keeps in registers.
    static bool in_frame(Selection at) { return at.x < BOARD_FRAME_WIDTH && at.y < BOARD_FRAME_HEIGHT; }
    void write_channel(int channel, std::uint8_t value)
    {
        if (const Selection at = selection(); in_frame(at)) {
            if constexpr (SEQUENCE) {
                // The board takes only the rows the sequence stated.
                assert(rows_hold(rows, static_cast<int>(at.y)));
            }
            state->frame[at.y][at.x][channel] = intensity_of(value);
        }
    }
    std::uint8_t read_channel(int channel) const
    {
        const Selection at = selection();
        return in_frame(at) ? value_of(state->frame[at.y][at.x][channel]) : 0;
    }
    // The four pixels from the selected one, as far as the row goes: noted
    // for the sequence's end, or cleared at once.
    void clear_group()
    {
        const Selection at = selection();
        if (!in_frame(at)) {
            return;
        }
        const int x = static_cast<int>(at.x);
        const int count = x + 4 <= BOARD_FRAME_WIDTH ? 4 : BOARD_FRAME_WIDTH - x;
        if constexpr (SEQUENCE) {
            assert(rows_hold(rows, static_cast<int>(at.y)));
            const std::uint64_t bits = (std::uint64_t{1} << count) - 1;
            const int word = x / CLEARED_WORD_BITS;
            const int shift = x % CLEARED_WORD_BITS;
            cleared.words[at.y][word] |= bits << shift;
            if (shift + count > CLEARED_WORD_BITS) {
                cleared.words[at.y][word + 1] |= bits >> (CLEARED_WORD_BITS - shift);
            }
            clears_pending = true;
        } else {
            clear_at_once(&state->frame[at.y][x], count);
        }
    }
    // Out of line: a word write makes no save of registers for it.
    [[gnu::noinline]] static void clear_at_once(Intensity (*pixels)[3], int count)
    {
        std::memset(pixels, 0, sizeof *pixels * static_cast<std::size_t>(count));
    }
};

// Calls access with the port of entry ENTRY of BOARD_PORT_TABLE, as a
// constant of its type, where port is that entry's and the board has
// ACCESS there; gives whether it did. Where the board has no ACCESS at
// ENTRY's port, nothing is tested.
template <BoardAccess ACCESS, std::size_t ENTRY, typename Access>
[[gnu::always_inline]] inline bool take_board_access_at(unsigned port, Access access)
{
    constexpr BoardPortAccess TAKES = BOARD_PORT_TABLE[ENTRY];
    if constexpr (ACCESS == BoardAccess::byte_write   ? TAKES.byte_write
                  : ACCESS == BoardAccess::word_write ? TAKES.word_write
                                                      : TAKES.byte_read) {
        if (port == TAKES.port) {
            access(std::integral_constant<std::uint16_t, TAKES.port>{});
            return true;
        }
    }
    return false;
}

// The entries are tested from the column's port on, in the table's order,
// so that a pixel's accesses (column, row, the channels) are found first.
constexpr std::size_t BOARD_FIRST_ENTRY_TESTED = [] {
    std::size_t entry = 0;
    while (BOARD_PORT_TABLE[entry].port != BOARD_PORT_X) {
        ++entry;
    }
    return entry;
}();

// Calls access with port as a constant where the board has ACCESS at port,
// so that the device's code for that port alone is taken in (the library's
// accesses, a replay's steps); gives false, calling nothing, elsewhere. The tests of the ports in turn are both the
// check and the choice of what the access does: one switch on the port,
// which GCC makes a table of jumps, costs a channel's write five
// instructions more than the two tests that find it here.
template <BoardAccess ACCESS, typename Access, std::size_t... TESTED>
[[gnu::always_inline]] inline bool at_board_port(unsigned port, Access access, std::index_sequence<TESTED...>)
{
    constexpr std::size_t ENTRIES = std::size(BOARD_PORT_TABLE);
    return (take_board_access_at<ACCESS, (BOARD_FIRST_ENTRY_TESTED + TESTED) % ENTRIES>(port, access) || ...);
}
template <BoardAccess ACCESS, typename Access>
[[gnu::always_inline]] inline bool at_board_port(unsigned port, Access access)
{
    return at_board_port<ACCESS>(port, access, std::make_index_sequence<std::size(BOARD_PORT_TABLE)>{});
}

// The device behind PortIo: each access finds the state as it is and
// leaves it showing the access, taking its time at once.
class SimulatedPorts final : public PortIo {
public:
    explicit SimulatedPorts(BoardState& state, long access_ns = 0) { device_.attach(state, access_ns); }
    void out_byte(std::uint16_t port, std::uint8_t value) override
    {
        device_.out_byte(port, value);
        device_.answer_readers();
        device_.keep_pace();
    }
    void out_word(std::uint16_t port, std::uint16_t value) override
    {
        device_.out_word(port, value);
        device_.answer_readers();
        device_.keep_pace();
    }
    std::uint8_t in_byte(std::uint16_t port) override
    {
        const std::uint8_t value = device_.in_byte(port);
        device_.answer_readers();
        device_.keep_pace();
        return value;
    }

private:
    BoardDevice<DeviceHolding::at_once> device_{};
};

class SimulatedCrtBios final : public CrtBios {
public:
    explicit SimulatedCrtBios(BoardState& state) : state_(state) {}
    void start_text_display() override { state_.text_display_on = 1; }
    void stop_text_display() override { state_.text_display_on = 0; }
    void start_graphics_display() override { state_.graphics_display_on = 1; }
    void stop_graphics_display() override { state_.graphics_display_on = 0; }

private:
    BoardState& state_;
};
