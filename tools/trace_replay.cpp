#include "tools/trace_replay.hpp"

#include "board/protocol.hpp"
#include "os/mapping_guard.hpp"
#include "os/raw_write.hpp"
#include "os/signals.hpp"
#include "sim/device.hpp"
#include "tools/ending.hpp"
#include "tools/trace_reader.hpp"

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

// Whether the board has the access step makes: its port, at its width.
bool board_takes(const TraceStep& step)
{
    switch (step.kind) {
    case TraceKind::out_byte:
        return board_takes(step.port, BoardAccess::byte_write);
    case TraceKind::out_word:
        return board_takes(step.port, BoardAccess::word_write);
    case TraceKind::in_byte:
        return board_takes(step.port, BoardAccess::byte_read);
    case TraceKind::bios:
        break;
    }
    return true;
}

std::string no_such_access(const TraceStep& step)
{
    constexpr const char* KINDS[] = {"byte write", "word write", "byte read"};
    char port[8];
    std::snprintf(port, sizeof port, "%04X", static_cast<unsigned>(step.port));
    return std::string("the board has no ") + KINDS[static_cast<int>(step.kind)] + " at port " + port +
           " (lumarca(1) lists its ports)";
}

void make_step(const TraceStep& step, PortIo& ports, CrtBios& bios)
{
    switch (step.kind) {
    case TraceKind::out_byte:
        ports.out_byte(step.port, static_cast<std::uint8_t>(step.value));
        break;
    case TraceKind::out_word:
        ports.out_word(step.port, step.value);
        break;
    case TraceKind::in_byte:
        ports.in_byte(step.port);
        break;
    case TraceKind::bios:
        make_bios_call(bios, step.call);
        break;
    }
}

}  // namespace

int replay_trace(const char* path, const char* board_path, BoardState& board, long access_ns)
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
    SimulatedPorts ports(board, access_ns);
    SimulatedCrtBios bios(board);
    for (;;) {
        TraceStep step;
        switch (trace.next(step)) {
        case TraceReader::Next::step:
            break;
        case TraceReader::Next::ended:
            return 0;
        case TraceReader::Next::trouble:
            return EXIT_FAILED;
        }
        if (!board_takes(step)) {
            trace.trouble(no_such_access(step));
            return EXIT_FAILED;
        }
        stepping = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        make_step(step, ports, bios);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        stepping = 0;
        if (held_signal != 0) {
            end_by_signal(held_signal);
        }
    }
}
