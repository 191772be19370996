#include "tools/trace_replay.hpp"

#include "board/protocol.hpp"
#include "os/mapping_guard.hpp"
#include "os/raw_write.hpp"
#include "os/signals.hpp"
#include "sim/device.hpp"
#include "tools/ending.hpp"
#include "trace/trace_reader.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int EXIT_FAILED = 1;

// Every step is whole on the board once made; a signal that comes while
// one is made waits for its end.
volatile std::sig_atomic_t stepping = 0;
volatile std::sig_atomic_t held_signal = 0;

const char* replayed_board = "";

[[noreturn]] void on_board_cut_short()
{
    write_error_raw("lumarca: ");
    write_error_raw(replayed_board);
    write_error_raw(": ");
    write_error_raw(BOARD_CUT_SHORT);
    write_error_raw("\n");
    _exit(EXIT_FAILED);
}

void on_ending_signal(int signal_number)
{
    if (stepping != 0) {
        held_signal = signal_number;
        return;
    }
    end_by_signal(signal_number);
}

std::string no_such_access(const TraceStep& step)
{
    constexpr const char* KINDS[] = {"byte write", "word write", "byte read"};
    char port[8];
    std::snprintf(port, sizeof port, "%04X", static_cast<unsigned>(step.port));
    return std::string("the board has no ") + KINDS[static_cast<int>(step.kind)] + " at port " + port +
           " (lumarca(1) lists its ports)";
}

// Makes the step, an ending signal that comes meanwhile held until it is
// whole: an access on its own, as the board's device makes one behind
// PortIo, its pace kept, or a CRT BIOS call. Gives false, making nothing,
// for an access the board has not. The device is called directly, with
// the port a constant, so that each port's code is taken in here: a step
// costs a third of what it did through PortIo.
bool make_step(const TraceStep& step, BoardDevice<DeviceHolding::at_once>& device, CrtBios& bios)
{
    const auto stepping_through = [](auto make) {
        stepping = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        make();
        std::atomic_signal_fence(std::memory_order_seq_cst);
        stepping = 0;
    };
    const auto access = [&](auto make) {
        return [&, make](auto port) {
            stepping_through([&] {
                make(port);
                device.answer_readers();
                device.keep_pace();
            });
        };
    };
    switch (step.kind) {
    case TraceKind::out_byte:
        return at_board_port<BoardAccess::byte_write>(
            step.port, access([&](auto port) { device.out_byte(port, static_cast<std::uint8_t>(step.value)); }));
    case TraceKind::out_word:
        return at_board_port<BoardAccess::word_write>(step.port,
                                                      access([&](auto port) { device.out_word(port, step.value); }));
    case TraceKind::in_byte:
        return at_board_port<BoardAccess::byte_read>(step.port, access([&](auto port) { device.in_byte(port); }));
    case TraceKind::bios:
        break;
    }
    stepping_through([&] { make_bios_call(bios, step.call); });
    return true;
}

// The words the lines of accesses to the board's ports (00D0 to 00DF)
// start with, the port's last digit aside: the port's first three digits
// are then one test with the access's name.
constexpr std::uint64_t OUTB_AT_BOARD = trace_word_of("outb 00D");
constexpr std::uint64_t OUTW_AT_BOARD = trace_word_of("outw 00D");
constexpr std::uint64_t INB_AT_BOARD = trace_word_of("inb 00D");
constexpr std::uint64_t SEVEN_BYTES = (std::uint64_t{1} << 56) - 1;
// What follows, as a word: "D VV\n" of outb, the blank at 1 and the line's
// end at 4; "D VVVV\n" of outw, the end at 6; " VV\n" of inb, the end at 3.
constexpr std::uint64_t byte_at(unsigned char byte, int at) { return std::uint64_t{byte} << (8 * at); }
constexpr std::uint64_t OUTB_REST_MASK = byte_at(0xFF, 1) | byte_at(0xFF, 4);
constexpr std::uint64_t OUTB_REST = byte_at(' ', 1) | byte_at('\n', 4);
constexpr std::uint64_t OUTW_REST_MASK = byte_at(0xFF, 1) | byte_at(0xFF, 6);
constexpr std::uint64_t OUTW_REST = byte_at(' ', 1) | byte_at('\n', 6);
constexpr std::uint64_t INB_REST_MASK = byte_at(0xFF, 0) | byte_at(0xFF, 3);
constexpr std::uint64_t INB_REST = byte_at(' ', 0) | byte_at('\n', 3);

std::uint64_t word_at(const char* text)
{
    std::uint64_t word = 0;
    std::memcpy(&word, text, sizeof word);
    return word;
}
std::uint32_t pair_in(std::uint64_t word, int at)
{
    return TraceReader::pair_value(static_cast<std::uint16_t>(word >> (8 * at)));
}

// Makes the lines from text on, to stop, that are accesses in the
// recorders' form at a port of the board that takes them, each an access
// on its own as make_step makes it, and gives the end of the last one
// made; counts them in lines. Stops before any other line, making
// nothing of it: the line-by-line reading goes on there. A line of an
// access is two words here: its name and the port's first three digits,
// then the rest.
const char* make_board_lines(const char* text, const char* stop, long& lines,
                             BoardDevice<DeviceHolding::at_once>& held_device)
{
    // The device's fields in a copy of the block's own, which the compiler
    // keeps in registers; what it holds is in the state, which every
    // access changes as it is made, so the copy changes only its mark of
    // a reset, handed back.
    BoardDevice<DeviceHolding::at_once> device = held_device;
    // Paced, a block is one line, paced once made (replay_trace).
    const auto made = [&](auto make) {
        return [&, make](auto port) {
            make(port);
            device.answer_readers();
        };
    };
    for (; text < stop; ++lines) {
        const std::uint64_t word = word_at(text);
        const std::uint64_t rest = word_at(text + 8);
        if (word == OUTB_AT_BOARD) {
            const std::uint32_t port = TraceReader::pair_at(text + 7);
            const std::uint32_t value = pair_in(rest, 2);
            if ((rest & OUTB_REST_MASK) != OUTB_REST || value > 0xFF ||
                !at_board_port<BoardAccess::byte_write>(
                    port, made([&](auto port) { device.out_byte(port, static_cast<std::uint8_t>(value)); }))) {
                break;
            }
            text += 13;
        } else if (word == OUTW_AT_BOARD) {
            const std::uint32_t port = TraceReader::pair_at(text + 7);
            const std::uint32_t high = pair_in(rest, 2);
            const std::uint32_t low = pair_in(rest, 4);
            if ((rest & OUTW_REST_MASK) != OUTW_REST || (high | low) > 0xFF ||
                !at_board_port<BoardAccess::word_write>(
                    port,
                    made([&](auto port) { device.out_word(port, static_cast<std::uint16_t>(high << 8 | low)); }))) {
                break;
            }
            text += 15;
        } else if ((word & SEVEN_BYTES) == INB_AT_BOARD) {
            const std::uint32_t port = TraceReader::pair_at(text + 6);
            if ((rest & INB_REST_MASK) != INB_REST || pair_in(rest, 1) > 0xFF ||
                !at_board_port<BoardAccess::byte_read>(port, made([&](auto port) { device.in_byte(port); }))) {
                break;
            }
            text += 12;
        } else {
            break;
        }
    }
    held_device = device;
    return text;
}

}  // namespace

int replay_trace(const char* path, const char* board_path, BoardState& board, long access_ns, bool by_lines)
{
    // A board cut short behind lumarca's back faults the next access
    // beyond its new end.
    replayed_board = board_path;
    guard_board_mapping(on_board_cut_short);
    catch_ending_signals(on_ending_signal);
    TraceReader trace(path);
    if (!trace.open()) {
        return EXIT_FAILED;
    }
    BoardDevice<DeviceHolding::at_once> device{};
    device.attach(board, access_ns);
    SimulatedCrtBios bios(board);
    TraceStep step;
    for (;;) {
        if (!by_lines) {
            // The lines ahead in the block, an ending signal held until
            // the last is whole; paced, one at a time, so that a signal
            // waits for no more than a step.
            const TraceReader::InPlace ahead = trace.lines_in_place();
            const char* const stop = access_ns > 0 ? std::min(ahead.start + 1, ahead.starts_end) : ahead.starts_end;
            long lines = 0;
            stepping = 1;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            const char* const end = make_board_lines(ahead.start, stop, lines, device);
            if (lines > 0) {
                device.keep_pace();
            }
            std::atomic_signal_fence(std::memory_order_seq_cst);
            stepping = 0;
            trace.passed_in_place(end, lines);
            if (held_signal != 0) {
                end_by_signal(held_signal);
            }
        }
        switch (trace.next(step)) {
        case TraceReader::Next::step:
            break;
        case TraceReader::Next::ended:
            return 0;
        case TraceReader::Next::trouble:
            return EXIT_FAILED;
        }
        if (!make_step(step, device, bios)) {
            trace.trouble(no_such_access(step));
            return EXIT_FAILED;
        }
        if (held_signal != 0) {
            end_by_signal(held_signal);
        }
    }
}
