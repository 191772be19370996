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

}  // namespace

void guard_replayed_board(const char* board_path)
{
    replayed_board = board_path;
    guard_board_mapping(on_board_cut_short);
}

int replay_trace(const char* path, const char* board_path, BoardState& board, long access_ns)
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
