#include "sim/ports.hpp"

#include "board/platform.hpp"
#include "sim/board_fault.hpp"
#include "sim/device.hpp"
#include "sim/port_trace.hpp"

#include <algorithm>
#include <cassert>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// The one device kelvo drives. Plain data, never destroyed: a break that
// comes while the process is ending still finds it.
BoardDevice<DeviceHolding::sequence> device;

// The signal still to be raised, and the count of all the board's accesses
// at which it is due.
int signal_due = 0;
std::uint64_t signal_due_at = 0;

#ifndef NDEBUG
// Every access belongs to a sequence: one made outside would be seen by a
// signal handler half done, and its counts would never reach the state.
bool sequence_open = false;
#endif

void check_access()
{
    assert(sequence_open);
    count_access_toward_room();
}

// Out of line: the rows, whose sequences end here, are drawn with the
// device in registers, and this many more instructions inline would crowd
// them out.
[[gnu::noinline]] void write_device_clears() { device.write_clears(); }

// A recorded run's device acts on a copy of the board, which the board
// takes only once the sequence's lines are written out: a run ended at any
// moment, by any signal, leaves a trace that holds at least what its board
// holds. Only the rows a sequence may have changed are copied: the row
// selected as it opens and those it selects, each noted as it is selected
// rather than at every channel, or every pixel, written there (a row
// copied that did not change is the same in both).
BoardState recorded_copy;
BoardState* recorded_board = nullptr;
int changed_rows_begin = BOARD_FRAME_HEIGHT;
int changed_rows_end = 0;

void note_changed_row(std::uint16_t y)
{
    if (y < BOARD_FRAME_HEIGHT) {
        changed_rows_begin = std::min<int>(changed_rows_begin, y);
        changed_rows_end = std::max<int>(changed_rows_end, y + 1);
    }
}

// Copies what the sequence changed, the state before the frame and the
// rows it touched, from one board to the other.
void copy_changes(BoardState& to, const BoardState& from)
{
    std::memcpy(&to, &from, offsetof(BoardState, frame));
    if (changed_rows_begin < changed_rows_end) {
        std::memcpy(to.frame[changed_rows_begin],
                    from.frame[changed_rows_begin],
                    sizeof to.frame[0] * static_cast<std::size_t>(changed_rows_end - changed_rows_begin));
    }
    changed_rows_begin = BOARD_FRAME_HEIGHT;
    changed_rows_end = 0;
}

// The board takes the sequence once its trace is written out. One whose
// lines could not all be written is undone on the copy, so that the board
// ends where the trace does, and ends the run: as the board's fault (the
// words, for it), or by the signal that broke off the wait for a slow
// reader. The reset that ends a run is the board's whatever its trace,
// and the run says where the trace lacks it.
// Out of line but not cold: every sequence of a recorded run ends here, and
// a cold function's copies are made for size, an instruction a byte (a
// traced screen: 3.1 M instructions more).
[[gnu::noinline]] const char* hand_recorded_sequence_over()
{
    static char fault[4096 + 512];
    const SequenceLines lines = write_sequence_lines();
    switch (lines) {
    case SequenceLines::left_out:
        report_trace_behind_board();
        [[fallthrough]];
    case SequenceLines::written:
        copy_changes(*recorded_board, recorded_copy);
        return nullptr;
    case SequenceLines::lost:
    case SequenceLines::broken_off:
        break;
    }
    copy_changes(recorded_copy, *recorded_board);
    device.take_up();
    if (lines == SequenceLines::broken_off) {
        return nullptr;
    }
    std::snprintf(fault, sizeof fault, "lumarca board: %s", board_refusal());
    return fault;
}

[[gnu::cold, gnu::noinline]] void raise_if_due(std::uint64_t accesses)
{
    if (accesses >= signal_due_at) {
        const int signal_number = signal_due;
        signal_due = 0;
        std::raise(signal_number);
    }
}

}  // namespace

BoardState& attach_simulated_board(BoardState& board, long access_ns, BoardSignal signal, bool recorded)
{
    BoardState* acted_on = &board;
    if (recorded) {
        std::memcpy(&recorded_copy, &board, sizeof recorded_copy);
        recorded_board = &board;
        acted_on = &recorded_copy;
    }
    device.attach(*acted_on, access_ns);
    signal_due = signal.signal_number;
    signal_due_at = device.accesses() + signal.accesses;
    if (signal_due != 0 && signal.accesses == 0) {
        raise_if_due(device.accesses());
    }
    return *acted_on;
}

template <bool RECORDED>
void DeviceSink<RECORDED>::out_byte(std::uint16_t port, std::uint8_t value)
{
    check_access();
    device.out_byte(port, value);
    if constexpr (RECORDED) {
        record_port_access<TraceKind::out_byte>(port, value);
    }
}

template <bool RECORDED>
void DeviceSink<RECORDED>::out_word(std::uint16_t port, std::uint16_t value)
{
    check_access();
    if constexpr (RECORDED) {
        // The row selected is noted already: a pixel's row is noted once
        // for the whole row of pixels (a traced screen: 1.1 M instructions).
        if (port == BOARD_PORT_Y && value != device.held().selected_y) {
            note_changed_row(value);
        }
    }
    device.out_word(port, value);
    if constexpr (RECORDED) {
        record_port_access<TraceKind::out_word>(port, value);
    }
}

template <bool RECORDED>
std::uint8_t DeviceSink<RECORDED>::in_byte(std::uint16_t port)
{
    check_access();
    const std::uint8_t value = device.in_byte(port);
    if constexpr (RECORDED) {
        record_port_access<TraceKind::in_byte>(port, value);
    }
    return value;
}

// Each empty asm reads the whole board and the flag: the board's stores
// cannot cross it, nor can the flag's, so the accesses stay on their side
// of the flag's store while all other memory stays free. A full compiler
// barrier in their place (std::atomic_signal_fence) makes the options and
// tables be read again after it: a 640 x 400 picture of 24 bits then costs
// 8.2 M instructions, not 6.4 M.

// The selection and counts are taken up from the board, where whatever
// drove it last left them, and held by the device until the close.
template <bool RECORDED>
void DeviceSink<RECORDED>::open_sequence(volatile std::sig_atomic_t& running)
{
    asm volatile("" : : "m"(*device.state), "m"(running));
    running = 1;
    asm volatile("" : : "m"(*device.state), "m"(running));
    device.take_up();
    if constexpr (RECORDED) {
        note_changed_row(device.held().selected_y);
        trace_sequence_running = &running;
    }
#ifndef NDEBUG
    sequence_open = true;
#endif
    count_room();
}

// The clears are written and the counts handed back before the flag
// falls, so a handler that finds no sequence running finds the board
// whole, and the trace, when there is one, written out to there: before
// a signal the board raises of itself, which may end the process at
// once. Pacing waits after it, so that a break is not kept waiting.
template <bool RECORDED>
const char* DeviceSink<RECORDED>::close_sequence(volatile std::sig_atomic_t& running)
{
#ifndef NDEBUG
    sequence_open = false;
#endif
    count_room();
    if (device.clears_pending) [[unlikely]] {
        write_device_clears();
    }
    device.hand_back();
    const char* fault = nullptr;
    if constexpr (RECORDED) {
        fault = hand_recorded_sequence_over();
    }
    if (signal_due != 0 && fault == nullptr) [[unlikely]] {
        raise_if_due(device.accesses());
    }
    asm volatile("" : : "m"(*device.state), "m"(running));
    running = 0;
    asm volatile("" : : "m"(*device.state), "m"(running));
    device.keep_pace();
    return fault;
}

template <bool RECORDED>
void DeviceSink<RECORDED>::make_room()
{
    count_room();
    if constexpr (RECORDED) {
        make_trace_room();
    }
}

template struct DeviceSink<false>;
template struct DeviceSink<true>;
