// The simulated board as the program's platform: the board state file named
// by the environment (LUMARCA_BOARD), opened on the board's first use, at
// the speed LUMARCA_ACCESS_NS asks for, raising the signal LUMARCA_SIGNAL_AT
// asks for.
#include "board/platform.hpp"
#include "driver/raw_write.hpp"
#include "sim/device.hpp"
#include "sim/ports.hpp"
#include "sim/state_file.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int EXIT_BOARD_UNUSABLE = 2;

BoardPlace place;

// "lumarca board: [PATH: ]WHY[WHAT]". Also reached from the signal
// handlers, hence write(2) and _exit.
[[noreturn]] void refuse_board(const char* path, const char* why, const char* what = "")
{
    write_error_raw("lumarca board: ");
    if (path != nullptr) {
        write_error_raw(path);
        write_error_raw(": ");
    }
    write_error_raw(why);
    write_error_raw(what);
    write_error_raw("\n");
    _exit(EXIT_BOARD_UNUSABLE);
}

// A state file cut short behind the program's back faults the next access
// beyond its new end; there is no board left to reset.
void on_board_fault(int) { refuse_board(place.path, "the board state file was cut short while in use"); }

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
        refuse_board(nullptr, SIGNAL_AT_FORM);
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
        refuse_board(nullptr, SIGNAL_AT_FORM);
    }
    return signal;
}

void tell_long_wait(const char* notice)
{
    write_error_raw("lumarca board: ");
    write_error_raw(notice);
    write_error_raw("\n");
}

constexpr long MAX_ACCESS_NS = 1'000'000'000;

// Whole nanoseconds, 0 to a second: more would overflow the pace's
// arithmetic long before a run ends, and no board is that slow.
long access_ns_of(const char* text)
{
    long value = 0;
    const char* digit = text;
    for (; *digit >= '0' && *digit <= '9' && value <= MAX_ACCESS_NS; ++digit) {
        value = value * 10 + (*digit - '0');
    }
    if (digit == text || *digit != '\0' || value > MAX_ACCESS_NS) {
        refuse_board("LUMARCA_ACCESS_NS", "expected a whole number of nanoseconds from 0 to 1000000000, got ", text);
    }
    return value;
}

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
        refuse_board(nullptr, "board state file path too long");
    }
    const BoardOpening opening{.use = BoardUse::draw,
                               .create_missing = true,
                               .wait_turn = wait == BoardWait::for_turn,
                               .on_long_wait = tell_long_wait};
    switch (open_board_file(place, opening, board, why)) {
    case BoardOpened::opened: break;
    case BoardOpened::busy: return {nullptr, nullptr};
    case BoardOpened::refused: refuse_board(nullptr, why.text);
    }
    guard_board_mapping();
    attach_simulated_board(*board.state, access_ns, signal);
    // Built in static storage and never destroyed, as the device is.
    alignas(SimulatedCrtBios) static unsigned char bios_storage[sizeof(SimulatedCrtBios)];
    return {nullptr, new (bios_storage) SimulatedCrtBios(*board.state)};
}

