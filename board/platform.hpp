// The two ways the program reaches hardware it does not own: the board's I/O
// ports and the host's CRT BIOS. Whatever platform the program is built for
// supplies them.
#pragma once

#include <csignal>
#include <cstdint>

class PortIo {
public:
    virtual ~PortIo() = default;
    // Each call is exactly one port access, carried out at once.
    virtual void out_byte(std::uint16_t port, std::uint8_t value) = 0;
    virtual void out_word(std::uint16_t port, std::uint16_t value) = 0;
    virtual std::uint8_t in_byte(std::uint16_t port) = 0;
};

class CrtBios {
public:
    virtual ~CrtBios() = default;
    virtual void start_text_display() = 0;     // INT 18h, function 0Ch
    virtual void stop_text_display() = 0;      // INT 18h, function 0Dh
    virtual void stop_graphics_display() = 0;  // INT 18h, function 41h
};

// A connected platform; every platform has a CRT BIOS.
struct Platform {
    // Null where the platform binds the port accesses when the program is
    // linked (below).
    PortIo* port_io;
    CrtBios* crt_bios;
};

// The port accesses of the board's operations, bound when the program is
// linked. The simulated board's platform defines them on its device, in
// view of the compiler, so that a pixel costs little more than its accesses;
// board/ports_through_port_io.cpp defines them through the connected
// platform's PortIo, for platforms handed over at run time (the tests').
void port_out_byte(std::uint16_t port, std::uint8_t value);
void port_out_word(std::uint16_t port, std::uint16_t value);
std::uint8_t port_in_byte(std::uint16_t port);
// The two ends of the outermost board sequence, bound at link time as the
// accesses are. Opening sets running to 1 before any access the sequence
// makes; from then on the platform may keep what the accesses change to
// itself. Closing shows every access made on the board, then sets running
// to 0, as a signal handler that reads running finds them. Nothing else is
// ordered by either, so that the compiler may keep what a pixel reads
// besides the board (options, offsets, tables) in registers from pixel to
// pixel.
void port_open_sequence(volatile std::sig_atomic_t& running);
void port_close_sequence(volatile std::sig_atomic_t& running);

// Whether connecting waits while another program holds the board.
enum class BoardWait { for_turn, no_wait };

// The asynchronous signals that end a run: the break key, and the requests
// to stop of kill, a closed terminal and the quit key.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Defined by the platform layer the program is linked with. The board asks
// for it when it is first set up or reset, so a run that never touches the board (help,
// usage, -U) needs no board at all. It may be called from a signal handler,
// so it must be safe there; it does not return when the board is unusable.
// With BoardWait::no_wait it gives null interfaces when the board is busy.
// It is called with the ending signals held, and lets them through only
// while it waits for another program to give the board up: a signal then
// finds the board either connected or untouched.
Platform connect_platform(BoardWait wait);

inline sigset_t ending_signal_set()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal_number : ENDING_SIGNALS) {
        sigaddset(&ending, signal_number);
    }
    return ending;
}

// While one lives, the signals of its set wait, so that work begun is
// finished: the ending signals while the board is connected, every signal
// that can be held while a file is replaced (sim/whole_file.hpp).
class SignalsHeld {
public:
    explicit SignalsHeld(const sigset_t& signals) { sigprocmask(SIG_BLOCK, &signals, &previous_); }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};
