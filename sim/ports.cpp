#include "sim/ports.hpp"

#include "board/platform.hpp"
#include "sim/board_fault.hpp"
#include "sim/device.hpp"
#include "sim/port_trace.hpp"

#include <cassert>
#include <csignal>

namespace {

// The one device kelvo drives. Plain data, never destroyed: a break that
// comes while the process is ending still finds it.
BoardDevice device;

// The signal still to be raised, and the count of all the board's accesses
// at which it is due.
int signal_due = 0;
std::uint64_t signal_due_at = 0;

#ifndef NDEBUG
// Every access belongs to a sequence: one made outside would be seen by a
// signal handler half done, and its counts would never reach the state.
bool sequence_open = false;
#endif

// Out of line: the rows, whose sequences end here, are drawn with the
// device in registers, and this many more instructions inline would crowd
// them out.
[[gnu::noinline]] void write_device_clears() { device.write_clears(); }

[[gnu::cold, gnu::noinline]] void raise_if_due(std::uint64_t accesses)
{
    if (accesses >= signal_due_at) {
        const int signal_number = signal_due;
        signal_due = 0;
        std::raise(signal_number);
    }
}

} // namespace

void attach_simulated_board(BoardState& board, long access_ns, BoardSignal signal)
{
    device.attach(board, access_ns);
    signal_due = signal.signal_number;
    signal_due_at = device.accesses() + signal.accesses;
    if (signal_due != 0 && signal.accesses == 0) {
        raise_if_due(device.accesses());
    }
}

void DevicePorts::out_byte(std::uint16_t port, std::uint8_t value)
{
    assert(sequence_open);
    device.out_byte(port, value);
}

void DevicePorts::out_word(std::uint16_t port, std::uint16_t value)
{
    assert(sequence_open);
    device.out_word(port, value);
}

std::uint8_t DevicePorts::in_byte(std::uint16_t port)
{
    assert(sequence_open);
    return device.in_byte(port);
}

void RecordingDevicePorts::out_byte(std::uint16_t port, std::uint8_t value)
{
    DevicePorts::out_byte(port, value);
    record_port_step({.kind = TraceKind::out_byte, .port = port, .value = value});
}

void RecordingDevicePorts::out_word(std::uint16_t port, std::uint16_t value)
{
    DevicePorts::out_word(port, value);
    record_port_step({.kind = TraceKind::out_word, .port = port, .value = value});
}

std::uint8_t RecordingDevicePorts::in_byte(std::uint16_t port)
{
    const std::uint8_t value = DevicePorts::in_byte(port);
    record_port_step({.kind = TraceKind::in_byte, .port = port, .value = value});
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
void DevicePorts::open_sequence(volatile std::sig_atomic_t& running)
{
    asm volatile("" : : "m"(*device.state), "m"(running));
    running = 1;
    asm volatile("" : : "m"(*device.state), "m"(running));
    device.take_up();
#ifndef NDEBUG
    sequence_open = true;
#endif
}

void RecordingDevicePorts::open_sequence(volatile std::sig_atomic_t& running) { DevicePorts::open_sequence(running); }

namespace {

// The clears are written and the counts handed back before the flag
// falls, so a handler that finds no sequence running finds the board
// whole, and the trace, when there is one, written out to there: before
// a signal the board raises of itself, which may end the process at
// once. Pacing waits after it, so that a break is not kept waiting.
template <bool RECORDED>
void close_device_sequence(volatile std::sig_atomic_t& running)
{
#ifndef NDEBUG
    sequence_open = false;
#endif
    if (device.clears_pending) [[unlikely]] {
        write_device_clears();
    }
    device.hand_back();
    if constexpr (RECORDED) {
        if (write_port_trace() != BoardResult::done) {
            end_by_board_fault();
        }
    }
    if (signal_due != 0) [[unlikely]] {
        raise_if_due(device.accesses());
    }
    asm volatile("" : : "m"(*device.state), "m"(running));
    running = 0;
    asm volatile("" : : "m"(*device.state), "m"(running));
    device.keep_pace();
}

} // namespace

void DevicePorts::close_sequence(volatile std::sig_atomic_t& running) { close_device_sequence<false>(running); }

void RecordingDevicePorts::close_sequence(volatile std::sig_atomic_t& running)
{
    close_device_sequence<true>(running);
}
