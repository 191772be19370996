// The two ways the program reaches hardware it does not own: the board's I/O
// ports and the host's CRT BIOS. Whatever platform the program is built for
// supplies them.
#pragma once

#include "board/protocol.hpp"

#include <stdint.h>

// What a signal handler and the code it interrupts both read and write:
// sig_atomic_t, which is int on every platform the program is built for
// (linux/system.cpp checks it for Linux), without the C library's header.
using SignalFlag = int;

// Sets a sequence's flag with the accesses kept on their side of it. The
// empty asm reads what the accesses change and the flag, so that neither
// the accesses' stores nor the flag's cross it, while every other value
// stays where the compiler keeps it: a full barrier would have the options
// and tables read again after every row (speed_screen_24_bits holds what
// that saves). Accesses the compiler cannot see into (a call through
// PortIo, an in or out instruction) take the full barrier, the form
// without changed, which costs them nothing more.
template <typename Changed>
inline void set_sequence_flag(volatile SignalFlag& running, SignalFlag value, const Changed& changed)
{
    asm volatile("" : : "m"(changed), "m"(running));
    running = value;
    asm volatile("" : : "m"(changed), "m"(running));
}
inline void set_sequence_flag(volatile SignalFlag& running, SignalFlag value)
{
    asm volatile("" : : : "memory");
    running = value;
    asm volatile("" : : : "memory");
}

class PortIo {
public:
    virtual ~PortIo() = default;
    // Each call is exactly one port access, carried out at once.
    virtual void out_byte(uint16_t port, uint8_t value) = 0;
    virtual void out_word(uint16_t port, uint16_t value) = 0;
    virtual uint8_t in_byte(uint16_t port) = 0;
};

class CrtBios {
public:
    virtual ~CrtBios() = default;
    virtual void start_text_display() = 0;      // INT 18h, function 0Ch
    virtual void stop_text_display() = 0;       // INT 18h, function 0Dh
    virtual void start_graphics_display() = 0;  // INT 18h, function 40h
    virtual void stop_graphics_display() = 0;   // INT 18h, function 41h
};

// Where the board's port accesses go. The board's sequences and the row
// passes are compiled once for each sink, and the connected platform's is
// chosen once, outside every loop of pixels:
// - the platform's own device, its accesses bound when the program is
//   linked and in view of the compiler, so that a pixel costs little more
//   than its accesses;
// - the same device, every access and CRT BIOS call also recorded;
// - the PortIo handed over with the platform, at run time (the tests').
enum class PortSink { device, recording_device, port_io };

// A connected platform; every platform has a CRT BIOS, and a PortIo when
// its sink is port_io.
struct Platform {
    PortSink sink;
    PortIo* port_io;
    CrtBios* crt_bios;
};

// Each sink: its three accesses, and the two ends of the outermost board
// sequence, opened with the rows it may change. Opening sets running to 1 before any access the sequence makes;
// from then on the sink may keep what the accesses change to itself.
// Closing shows every access made on the board, then sets running to 0, as
// a signal handler that reads running finds them. Nothing else is ordered
// by either (set_sequence_flag), so that the compiler may keep what a pixel
// reads besides the board (options, offsets, tables) in registers from
// pixel to pixel.
// Closing gives null, or, for a sink that MAY_FAIL, the line that says why
// it could not keep the sequence, which the board then does not show: the
// run must end as a fault of the board, putting it to rest.
// A signal held for the sequence's end sets running to
// SEQUENCE_SIGNAL_HELD: a sink that waits within the sequence (for a
// trace's slow reader) stops waiting, and may leave the sequence untaken.
//
// No outermost sequence makes more than SEQUENCE_ACCESSES_MAX accesses and
// CRT BIOS calls: the largest kind is the board's clear, 160 groups of
// columns of 400 rows, two accesses a row, with the registers and the mode
// around it; a kind that could make more is split where it is drawn (the
// tiles of a picture only a few rows high, render/placement.cpp). A sink
// that keeps a sequence's accesses (the recording) makes room for that many
// where a sequence opens, and nothing inside a sequence asks for room.
//
// The device's, plain and recording, are defined by the platform layer
// the program is linked with, port_io's by the board.
constexpr long SEQUENCE_ACCESSES_MAX = 131072;
constexpr SignalFlag SEQUENCE_SIGNAL_HELD = 2;

// The frame's rows a sequence may change, which the board states where it
// opens one: height rows from first, and again every step rows further
// down (the rows of a picture's tiles); with a step below 1, once. Rows
// outside the frame are none. A sink that holds a sequence's changes
// (the simulated board's journal) takes these rows and no others.
struct SequenceRows {
    int first;
    int height;
    int step;
};
constexpr SequenceRows EVERY_ROW{0, BOARD_FRAME_HEIGHT, 0};

// Whether row y is one of rows.
constexpr bool rows_hold(SequenceRows rows, int y)
{
    const int below = y - rows.first;
    if (below < 0) {
        return false;
    }
    return rows.step < 1 ? below < rows.height : below % rows.step < rows.height;
}

// Calls act with each row of rows inside the frame, top to bottom.
template <typename Act>
void for_each_row(SequenceRows rows, Act act)
{
    for (int start = rows.first; start < BOARD_FRAME_HEIGHT; start += rows.step) {
        for (int y = start < 0 ? 0 : start; y < start + rows.height && y < BOARD_FRAME_HEIGHT; ++y) {
            act(y);
        }
        if (rows.step < 1) {
            break;
        }
    }
}

// Where assertions are on, every sink checks that bound, counting its
// accesses from the sequence's opening, and stops at once where it is
// broken.
#ifndef NDEBUG
inline long sequence_accesses = 0;
#endif
inline void count_sequence_access()
{
#ifndef NDEBUG
    ++sequence_accesses;
    if (sequence_accesses > SEQUENCE_ACCESSES_MAX) {
        __builtin_trap();  // a sink that keeps its accesses would overrun
    }
#endif
}
inline void start_sequence_count()
{
#ifndef NDEBUG
    sequence_accesses = 0;
#endif
}

// A sink that CLEARS_AT_ONCE makes the board's clear (for_each_clear_word)
// by send_clear, each of its accesses in turn, and may take what they do
// to its board at once; any other makes it access by access. A platform
// whose one sink is the machine's own ports (KELVO_ONE_PORT_SINK) makes
// every access itself.
template <bool RECORDED>
struct DeviceSink {
    static constexpr bool MAY_FAIL = RECORDED;  // a trace that cannot be written
    static constexpr bool CLEARS_AT_ONCE = true;
    static void out_byte(uint16_t port, uint8_t value);
    static void out_word(uint16_t port, uint16_t value);
    static uint8_t in_byte(uint16_t port);
    static void send_clear();
    static void open_sequence(volatile SignalFlag& running, SequenceRows rows);
    static const char* close_sequence(volatile SignalFlag& running);
};
using DevicePorts = DeviceSink<false>;
using RecordingDevicePorts = DeviceSink<true>;
extern template struct DeviceSink<false>;
extern template struct DeviceSink<true>;

struct PortIoPorts {
    static constexpr bool MAY_FAIL = false;
    static constexpr bool CLEARS_AT_ONCE = false;
    static void out_byte(uint16_t port, uint8_t value);
    static void out_word(uint16_t port, uint16_t value);
    static uint8_t in_byte(uint16_t port);
    static void open_sequence(volatile SignalFlag& running, SequenceRows rows);
    static const char* close_sequence(volatile SignalFlag& running);
};

// Whether connecting waits while another program holds the board.
enum class BoardWait { for_turn, no_wait };

// Defined by the platform layer the program is linked with. The board asks
// for it when it is first set up or reset, so a run that never touches the
// board (help, usage, -U) needs no board at all. It may be called from a
// signal handler, so it must be safe there; it does not return when the
// board is unusable. With BoardWait::no_wait it gives a null CRT BIOS when
// the board is busy. It is called with the ending signals held, and lets
// them through only while it waits for another program to give the board
// up: a signal then finds the board either connected or untouched.
Platform connect_platform(BoardWait wait);
