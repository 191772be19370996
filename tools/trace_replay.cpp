#include "tools/trace_replay.hpp"

#include "board/protocol.hpp"
#include "os/mapping_guard.hpp"
#include "os/raw_write.hpp"
#include "os/signals.hpp"
#include "sim/device.hpp"
#include "tools/ending.hpp"
#include "trace/trace_reader.hpp"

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
    case TraceKind::reset:
        stepping_through([&] { reset_board(*device.state, step.reset); });
        return true;
    case TraceKind::bios:
        break;
    }
    stepping_through([&] { make_bios_call(bios, step.call); });
    return true;
}

constexpr std::uint64_t SEVEN_BYTES = (std::uint64_t{1} << 56) - 1;

std::uint64_t word_at(const char* text)
{
    std::uint64_t word = 0;
    std::memcpy(&word, text, sizeof word);
    return word;
}

// Makes the lines from text on that are accesses in the recorders' form
// at a port of the board that takes them, each an access on its own as
// make_step makes it, and gives the end of the last one made; counts them
// in lines. Stops before any other line, making nothing of it (the
// line-by-line reading goes on there), and so at the zeros after the
// block's bytes (lines_in_place); ONE_LINE, after a line.
template <bool ONE_LINE>
const char* make_board_lines(const char* text, long& lines, BoardDevice<DeviceHolding::at_once>& held_device)
{
    // The device's fields in a copy of the block's own, which the compiler
    // keeps in registers; what it holds is in the state, which every
    // access changes as it is made, so the copy changes only its mark of
    // a reset, handed back.
    BoardDevice<DeviceHolding::at_once> device = held_device;
    // Each line an access on its own, armed in the journal and whole on
    // the board once made; a reader's request is answered at the block's
    // end, as the board stands after its last step, and a paced block is
    // one line, paced once made (replay_trace).
    const auto made = [&](auto make) { return [&, make](auto port) { make(port); }; };
    // The blank and the line's end tested a byte each, the port's last
    // pair and the value's pairs a load and a lookup each, straight from
    // the line: "outb 00DP VV", "outw 00DP VVVV", "inb 00DP VV".
    using Reader = TraceReader;
    for (;; ++lines) {
        const std::uint64_t word = word_at(text);
        if (word == Reader::OUTW_AT_BOARD) {
            const std::uint32_t port = Reader::pair_at(text + 7);
            const std::uint32_t high = Reader::pair_at(text + 10);
            const std::uint32_t low = Reader::pair_at(text + 12);
            if (text[9] != ' ' || text[14] != '\n' || (high | low) > 0xFF ||
                !at_board_port<BoardAccess::word_write>(
                    port,
                    made([&](auto port) { device.out_word(port, static_cast<std::uint16_t>(high << 8 | low)); }))) {
                break;
            }
            text += 15;
        } else if (word == Reader::OUTB_AT_BOARD) {
            const std::uint32_t port = Reader::pair_at(text + 7);
            const std::uint32_t value = Reader::pair_at(text + 10);
            if (text[9] != ' ' || text[12] != '\n' || value > 0xFF ||
                !at_board_port<BoardAccess::byte_write>(
                    port, made([&](auto port) { device.out_byte(port, static_cast<std::uint8_t>(value)); }))) {
                break;
            }
            text += 13;
        } else if ((word & SEVEN_BYTES) == Reader::INB_AT_BOARD) {
            const std::uint32_t port = Reader::pair_at(text + 6);
            if (text[8] != ' ' || text[11] != '\n' || Reader::pair_at(text + 9) > 0xFF ||
                !at_board_port<BoardAccess::byte_read>(port, made([&](auto port) { device.in_byte(port); }))) {
                break;
            }
            text += 12;
        } else {
            break;
        }
        if constexpr (ONE_LINE) {
            ++lines;
            break;
        }
    }
    held_device = device;
    return text;
}

}  // namespace

void guard_replayed_board(const char* board_path)
{
    replayed_board = board_path;
    guard_board_mapping(on_board_cut_short);
}

int replay_trace(const char* path, const char* board_path, BoardState& board, long access_ns, bool by_lines)
{
    guard_replayed_board(board_path);
    catch_ending_signals(on_ending_signal);
    TraceReader trace(path);
    if (!trace.open()) {
        return EXIT_FAILED;
    }
    TraceProgress progress;
    trace.show_progress(progress);
    BoardDevice<DeviceHolding::at_once> device{};
    device.attach(board, access_ns);
    SimulatedCrtBios bios(board);
    TraceStep step;
    for (;;) {
        if (!by_lines) {
            // The lines ahead in the block, an ending signal held until
            // the last is whole; paced, one at a time, so that a signal
            // waits for no more than a step.
            const char* const start = trace.lines_in_place();
            long lines = 0;
            stepping = 1;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            const char* const end = access_ns > 0 ? make_board_lines<true>(start, lines, device)
                                                  : make_board_lines<false>(start, lines, device);
            device.answer_readers();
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
