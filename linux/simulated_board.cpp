// The simulated board as the program's platform: the board state file named
// by the environment (LUMARCA_BOARD), opened on the board's first use, at
// the speed LUMARCA_ACCESS_NS asks for, raising the signal LUMARCA_SIGNAL_AT
// asks for, recording the run where LUMARCA_TRACE asks for it.
#include "board/platform.hpp"
#include "board/system.hpp"
#include "linux/device_ports.hpp"
#include "os/mapping_guard.hpp"
#include "os/raw_write.hpp"
#include "sim/device.hpp"
#include "sim/result.hpp"
#include "sim/state_file.hpp"
#include "trace/port_trace.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unistd.h>

namespace {

BoardPlace place;

// The board can no longer be used: the viewer says why and ends the run,
// from a signal handler too, without the reset it has no board for.
[[noreturn]] void end_by_board_fault() { on_board_unusable(board_refusal()); }

// The run ends before it has touched the board.
[[noreturn]] void refuse_run(std::initializer_list<const char*> why)
{
    static_cast<void>(refuse(why));
    end_by_board_fault();
}

[[noreturn]] void on_board_cut_short()
{
    static_cast<void>(refuse(place.path, BOARD_CUT_SHORT));
    end_by_board_fault();
}

struct SignalName {
    std::string_view name;
    int number;
};

// The ending signals, and those a test may use to end a run as nothing
// else can (KILL), as nothing in the program expects, or to stop it there
// while the test does something to the board (STOP).
constexpr SignalName SIGNAL_NAMES[] = {
    {"INT", SIGINT},
    {"TERM", SIGTERM},
    {"HUP", SIGHUP},
    {"QUIT", SIGQUIT},
    {"KILL", SIGKILL},
    {"USR1", SIGUSR1},
    {"ALRM", SIGALRM},
    {"PIPE", SIGPIPE},
    {"STOP", SIGSTOP},
};

constexpr char SIGNAL_AT_FORM[] = "LUMARCA_SIGNAL_AT: expected a signal and a count of port accesses, such as INT:1000";

// "NAME:COUNT", the name with or without its SIG.
BoardSignal signal_at(const char* text)
{
    const std::string_view value(text);
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) {
        refuse_run({SIGNAL_AT_FORM});
    }
    std::string_view name = value.substr(0, colon);
    if (name.starts_with("SIG")) {
        name.remove_prefix(3);
    }
    BoardSignal signal;
    for (const SignalName& known : SIGNAL_NAMES) {
        if (known.name == name) {
            signal.signal_number = known.number;
        }
    }
    const char* count = text + colon + 1;
    char* count_end = nullptr;
    errno = 0;
    signal.accesses = std::strtoull(count, &count_end, 10);
    if (signal.signal_number == 0 || *count < '0' || *count > '9' || *count_end != '\0' || errno != 0) {
        refuse_run({SIGNAL_AT_FORM});
    }
    return signal;
}

void tell_long_wait(const char* notice)
{
    write_error_raw("kelvo: ");
    write_error_raw(notice);
    write_error_raw("\n");
}

long access_ns_of(const char* text)
{
    long access_ns = 0;
    if (!parse_access_ns(text, access_ns)) {
        refuse_run({"LUMARCA_ACCESS_NS: ", ACCESS_NS_FORM, text});
    }
    return access_ns;
}

// The trace's file, where one is asked for.
const char* trace_path()
{
    const char* path = std::getenv("LUMARCA_TRACE");
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

}  // namespace

Platform connect_platform(BoardWait wait)
{
    const char* signal_text = std::getenv("LUMARCA_SIGNAL_AT");
    const BoardSignal signal = signal_text != nullptr ? signal_at(signal_text) : BoardSignal{};
    const char* access_ns_text = std::getenv("LUMARCA_ACCESS_NS");
    const long access_ns = access_ns_text != nullptr ? access_ns_of(access_ns_text) : 0;
    if (!default_board_place(place)) {
        refuse_run({"board state file path too long"});
    }
    // Opened before the board is taken, and without waiting: a trace that
    // cannot be written is refused before any board is held.
    const char* trace = trace_path();
    static bool trace_opened = false;
    if (trace != nullptr && !trace_opened) {
        if (open_port_trace(kelvo_trace, trace, place.path) != BoardResult::done) {
            end_by_board_fault();
        }
        trace_opened = true;
    }
    // Before the board is opened, which settles it through the mapping:
    // another writer of the file may cut it short from the moment it is
    // mapped.
    guard_board_mapping(on_board_cut_short);
    // Built in static storage and never destroyed, as the device is: a
    // break that comes while the process is ending still finds them.
    alignas(BoardFile) static unsigned char board_storage[sizeof(BoardFile)];
    BoardFile& board = *new (board_storage) BoardFile;
    const BoardOpening opening{.use = BoardUse::draw,
                               .create_missing = true,
                               .wait_turn = wait == BoardWait::for_turn,
                               .on_long_wait = tell_long_wait};
    switch (open_board_file(place, opening, board)) {
    case BoardResult::done:
        break;
    case BoardResult::busy:
        return {PortSink::device, nullptr, nullptr};
    case BoardResult::refused:
        end_by_board_fault();
    }
    // Started before the board is attached, which may raise a signal.
    if (trace != nullptr && start_port_trace(kelvo_trace, board.descriptor()) != BoardResult::done) {
        end_by_board_fault();
    }
    BoardState& acted_on = attach_simulated_board(*board.state(), access_ns, signal);
    alignas(SimulatedCrtBios) static unsigned char bios_storage[sizeof(SimulatedCrtBios)];
    CrtBios* bios = new (bios_storage) SimulatedCrtBios(acted_on);
    if (trace == nullptr) {
        return {PortSink::device, nullptr, bios};
    }
    alignas(RecordingCrtBios) static unsigned char recording_storage[sizeof(RecordingCrtBios)];
    return {PortSink::recording_device, nullptr, new (recording_storage) RecordingCrtBios(*bios)};
}
