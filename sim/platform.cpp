// The simulated board as the program's platform: the board state file named
// by the environment (LUMARCA_BOARD), opened on the board's first use, at
// the speed LUMARCA_ACCESS_NS asks for, raising the signal LUMARCA_SIGNAL_AT
// asks for, recording the run where LUMARCA_TRACE asks for it.
#include "board/platform.hpp"
#include "driver/raw_write.hpp"
#include "sim/board_fault.hpp"
#include "sim/device.hpp"
#include "sim/port_trace.hpp"
#include "sim/ports.hpp"
#include "sim/state_file.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unistd.h>

namespace {

BoardPlace place;

// A state file cut short behind the program's back faults the next access
// beyond its new end; there is no board left to reset.
void on_board_fault(int) { refuse_board({place.path, ": the board state file was cut short while in use"}); }

void guard_board_mapping()
{
    struct sigaction action {};
    action.sa_handler = on_board_fault;
    sigfillset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

struct SignalName {
    std::string_view name;
    int number;
};

// The ending signals, and those a test may use to end a run as nothing
// else can (KILL), as nothing in the program expects, or to stop it there
// while the test does something to the board (STOP).
constexpr SignalName SIGNAL_NAMES[] = {
    {"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL},
    {"USR1", SIGUSR1}, {"ALRM", SIGALRM}, {"PIPE", SIGPIPE}, {"STOP", SIGSTOP},
};

constexpr char SIGNAL_AT_FORM[] =
    "LUMARCA_SIGNAL_AT: expected a signal and a count of port accesses, such as INT:1000";

// "NAME:COUNT", the name with or without its SIG.
BoardSignal signal_at(const char* text)
{
    const std::string_view value(text);
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) {
        refuse_board({SIGNAL_AT_FORM});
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
        refuse_board({SIGNAL_AT_FORM});
    }
    return signal;
}

void tell_long_wait(const char* notice)
{
    write_error_raw("lumarca board: ");
    write_error_raw(notice);
    write_error_raw("\n");
}

long access_ns_of(const char* text)
{
    long access_ns = 0;
    if (!parse_access_ns(text, access_ns)) {
        refuse_board({"LUMARCA_ACCESS_NS: ", ACCESS_NS_FORM, text});
    }
    return access_ns;
}

// The trace's file, where one is asked for.
const char* trace_path()
{
    const char* path = std::getenv("LUMARCA_TRACE");
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

// Where kelvo's traced twin is installed, from kelvo's own folder
// (CMakeLists.txt), and where a build leaves it: beside kelvo.
constexpr const char* TRACED_TWIN_PLACES[] = {KELVO_TRACED_TWIN, "kelvo-traced"};

// A run asked to record its accesses is carried out by kelvo's traced
// twin, the same program with the port accesses bound to a recording
// device (sim/ports.cpp), so that kelvo's own pay nothing for it. The
// switch comes before main, before the run has done anything.
void hand_traced_run_to_twin(int, char** argv, char**)
{
    if (SIMULATED_PORTS_TRACED || trace_path() == nullptr) {
        return;
    }
    char twin[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", twin, sizeof twin - 1);
    if (length < 0) {
        refuse_board({"LUMARCA_TRACE: cannot find kelvo's own program: ", error_description(errno)});
    }
    char* folder_end = twin + length;
    while (folder_end > twin && folder_end[-1] != '/') {
        --folder_end;
    }
    // Where neither is, the message names the installed place.
    const char* failed_place = TRACED_TWIN_PLACES[0];
    int error_number = ENOENT;
    for (const char* place : TRACED_TWIN_PLACES) {
        if (static_cast<std::size_t>(folder_end - twin) + std::strlen(place) >= sizeof twin) {
            continue;
        }
        std::strcpy(folder_end, place);
        execv(twin, argv);
        if (errno != ENOENT) {
            failed_place = place;
            error_number = errno;
            break;
        }
    }
    std::strcpy(folder_end, failed_place);
    refuse_board({"LUMARCA_TRACE: cannot run kelvo's traced twin ", twin, ": ", error_description(error_number)});
}

// glibc calls what .init_array holds with main's arguments. (A constructor
// function would not do: the compiler calls those from an initialiser of
// its own, without them.)
[[gnu::used, gnu::section(".init_array")]] void (*hand_traced_run_to_twin_at_start)(int, char**, char**) =
    hand_traced_run_to_twin;

} // namespace

Platform connect_platform(BoardWait wait)
{
    static BoardText why;
    static BoardFile board;
    const char* signal_text = std::getenv("LUMARCA_SIGNAL_AT");
    const BoardSignal signal = signal_text != nullptr ? signal_at(signal_text) : BoardSignal{};
    const char* access_ns_text = std::getenv("LUMARCA_ACCESS_NS");
    const long access_ns = access_ns_text != nullptr ? access_ns_of(access_ns_text) : 0;
    if (!default_board_place(place)) {
        refuse_board({"board state file path too long"});
    }
    const BoardOpening opening{.use = BoardUse::draw,
                               .create_missing = true,
                               .wait_turn = wait == BoardWait::for_turn,
                               .on_long_wait = tell_long_wait};
    switch (open_board_file(place, opening, board, why)) {
    case BoardOpened::opened: break;
    case BoardOpened::busy: return {nullptr, nullptr};
    case BoardOpened::refused: refuse_board({why.text});
    }
    guard_board_mapping();
    // Built in static storage and never destroyed, as the device is.
    alignas(SimulatedCrtBios) static unsigned char bios_storage[sizeof(SimulatedCrtBios)];
    CrtBios* bios = new (bios_storage) SimulatedCrtBios(*board.state);
    // Started before the board is attached, which may raise a signal.
    if (SIMULATED_PORTS_TRACED && trace_path() != nullptr) {
        start_port_trace(trace_path(), board.descriptor);
        alignas(RecordingCrtBios) static unsigned char recording_storage[sizeof(RecordingCrtBios)];
        bios = new (recording_storage) RecordingCrtBios(*bios);
    }
    attach_simulated_board(*board.state, access_ns, signal);
    return {nullptr, bios};
}

