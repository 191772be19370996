#include "linux/device_ports.hpp"

#include "board/platform.hpp"
#include "linux/board_fault.hpp"
#include "sim/device.hpp"
#include "sim/journal.hpp"
#include "trace/port_trace.hpp"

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
    count_sequence_access();
}

// Out of line: the rows, whose sequences end here, are drawn with the
// device in registers, and this many more instructions inline would crowd
// them out.
[[gnu::noinline]] void write_device_clears() { device.write_clears(); }

// The device acts on a copy of the board, which the board takes a
// sequence at a time, whole, through the journal: the rows the sequence
// stated where it opened, each that changed saved in the journal before
// it is copied, then the header. A program ended at any moment, by any
// signal, leaves the board as it was after a sequence, or settles it so
// for the next one to open it.
BoardState working_copy;
BoardState* board = nullptr;

// Out of line: every sequence ends here, and the rows are drawn with the
// device in registers.
[[gnu::noinline]] void hand_sequence_over()
{
    SavedRows saved = begin_journaled_sequence(*board);
    // A row left as it was (most of the second clear's) is neither saved
    // nor copied.
    for_each_row(device.rows_changed(), [&saved](int y) {
        if (std::memcmp(board->frame[y], working_copy.frame[y], sizeof board->frame[y]) != 0) {
            save_row(*board, saved, y);
            std::memcpy(board->frame[y], working_copy.frame[y], sizeof board->frame[y]);
        }
    });
    copy_settings(*board, working_copy);
    end_journaled_sequence(*board);
    answer_board_readers(*board);
}

// The sequence taken back from the copy, which then holds what the board
// does.
void take_sequence_back()
{
    for_each_row(device.rows,
                 [](int y) { std::memcpy(working_copy.frame[y], board->frame[y], sizeof working_copy.frame[y]); });
    copy_settings(working_copy, *board);
    device.whole_frame.blank = false;
    device.take_up();
    // The counts taken back are the board's, which anyone who may write
    // the file may have changed: the pace goes on from them, and they
    // never say how long to wait.
    device.accesses_paced = device.accesses();
}

// A recorded run's board takes the sequence once its lines are written
// out. One whose lines could not all be written is taken back from the
// copy, so that the board ends where the trace does, and ends the run: as
// the board's fault (the words, for it), or by the signal that broke off
// the wait for a slow reader. The reset that ends a run is the board's
// whatever its trace, and the run says where the trace lacks it. Out of
// line but not cold: every sequence of a recorded run ends here, and a
// cold function's copies are made for size, an instruction a byte
// (speed_traced_screen_24_bits holds it).
[[gnu::noinline]] const char* hand_recorded_sequence_over()
{
    static char fault[4096 + 512];
    const SequenceLines lines = write_sequence_lines();
    switch (lines) {
    case SequenceLines::left_out:
        report_trace_behind_board();
        [[fallthrough]];
    case SequenceLines::written:
        hand_sequence_over();
        return nullptr;
    case SequenceLines::lost:
    case SequenceLines::broken_off:
        break;
    }
    take_sequence_back();
    if (lines == SequenceLines::broken_off) {
        return nullptr;
    }
    std::snprintf(fault, sizeof fault, "kelvo: %s", board_refusal());
    return fault;
}

[[gnu::cold, gnu::noinline]] void raise_if_due(std::uint64_t accesses)
{
    if (accesses >= signal_due_at) {
        const int signal_number = signal_due;
        signal_due = 0;
        // LUMARCA_SIGNAL_AT's signal, as from outside: kelvo's handlers or
        // the signal's default action meet it as they meet any other.
        std::raise(signal_number);  // a testing aid, not an end
    }
}

}  // namespace

BoardState& attach_simulated_board(BoardState& file_board, long access_ns, BoardSignal signal)
{
    board = &file_board;
    // A row at a time: one copy of the whole frame is made by a string
    // instruction that counts a byte an instruction, where a row's are
    // made by the vector loop.
    std::memcpy(&working_copy, &file_board, offsetof(BoardState, frame));
    for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        std::memcpy(working_copy.frame[y], file_board.frame[y], sizeof working_copy.frame[y]);
    }
    device.attach(working_copy, access_ns);
    signal_due = signal.signal_number;
    signal_due_at = device.accesses() + signal.accesses;
    if (signal_due != 0 && signal.accesses == 0) {
        raise_if_due(device.accesses());
    }
    return working_copy;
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

// The board's clear, whose accesses the device takes at once; a recorded
// run's trace has each of their lines.
template <bool RECORDED>
void DeviceSink<RECORDED>::send_clear()
{
#ifndef NDEBUG
    for_each_clear_word([](std::uint16_t, std::uint16_t) { check_access(); });
#endif
    if constexpr (RECORDED) {
        for_each_clear_word(
            [](std::uint16_t port, std::uint16_t value) { record_port_access<TraceKind::out_word>(port, value); });
    }
    device.take_clear();
}

// The selection and counts are taken up from the board, where whatever
// drove it last left them, and held by the device until the close.
template <bool RECORDED>
void DeviceSink<RECORDED>::open_sequence(volatile std::sig_atomic_t& running, SequenceRows rows)
{
    set_sequence_flag(running, 1, *device.state);
    device.take_up();
    device.rows = rows;
    if constexpr (RECORDED) {
        trace_sequence_running = &running;
        make_trace_room();
    }
#ifndef NDEBUG
    sequence_open = true;
#endif
    start_sequence_count();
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
    if (device.clears_waiting()) [[unlikely]] {
        write_device_clears();
    }
    device.hand_back();
    const char* fault = nullptr;
    if constexpr (RECORDED) {
        fault = hand_recorded_sequence_over();
    } else {
        hand_sequence_over();
    }
    if (signal_due != 0 && fault == nullptr) [[unlikely]] {
        raise_if_due(device.accesses());
    }
    set_sequence_flag(running, 0, *device.state);
    device.keep_pace();
    return fault;
}

template struct DeviceSink<false>;
template struct DeviceSink<true>;
