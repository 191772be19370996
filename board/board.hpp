// The Lumarca board's port protocol: set-up and reset, and the pixel
// primitives. Nothing else in the program touches the ports or the CRT BIOS.
#pragma once

#include "board/platform.hpp"
#include "board/protocol.hpp"

#include <stdint.h>

constexpr int16_t SCREEN_WIDTH = BOARD_FRAME_WIDTH;
constexpr int16_t SCREEN_HEIGHT = BOARD_FRAME_HEIGHT;

enum class Channel : uint16_t {
    red = BOARD_PORT_RED,
    green = BOARD_PORT_GREEN,
    blue = BOARD_PORT_BLUE,
};

// Replaces the platform's board, for tests that watch the ports.
void board_use(const Platform& platform);
// The connected platform; null interfaces until board_control connects it.
const Platform& board_platform();

// Calls body with the connected platform's port sink (DevicePorts,
// RecordingDevicePorts or PortIoPorts), chosen here once for every access
// body makes; before the board is connected, with PortIoPorts, whose
// sequences then hold nothing.
// A platform whose only sink is its device (KELVO_ONE_PORT_SINK) has the
// row passes compiled once.
template <typename Body>
void with_board_ports(Body&& body)
{
#ifdef KELVO_ONE_PORT_SINK
    body(DevicePorts{});
#else
    switch (board_platform().sink) {
    case PortSink::device:
        body(DevicePorts{});
        return;
    case PortSink::recording_device:
        body(RecordingDevicePorts{});
        return;
    case PortSink::port_io:
        body(PortIoPorts{});
        return;
    }
#endif
}

// Connects the platform's board unless it is already; true once the board
// is this run's. board_control connects waiting its turn.
bool board_connect(BoardWait wait);
// True while board_connect is under way. A signal handler sees it only
// while the connection waits for another program, whose board it must not
// touch.
bool board_connecting();

// Sets the board's registers up, clears the frame unless clear is 0, and
// puts the board in mode. kelvo itself starts (board_start) and resets;
// keeping the mode and turning the host's display off are the rest of the
// board's modes, for the tests that check the whole protocol.
int16_t board_control(uint8_t mode, int16_t clear);
void board_start();

// The board's pixel primitives, each a sequence of its own. The program
// draws through BoardSequence's members instead, a row to a sequence; these
// stay as the reference the tests hold the row passes and the tiles
// against, one pixel at a time. Until board_control has connected the
// board, they make no access and report the pixel as not drawn.
int16_t put_pixel(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue);
int16_t put_pixel_raw(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue);
int16_t put_pixel_max(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue);
int16_t put_pixel_min(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue);
void put_channel(Channel channel, int16_t x, int16_t y, uint8_t value);
uint8_t get_channel(Channel channel, int16_t x, int16_t y);

// The most accesses a pixel makes (put_pixel_max: the selection, then
// each channel read and written), for the sequences' bound.
constexpr int PIXEL_ACCESSES_MAX = 8;

// Board operations made as one, from the first port access to the last: a
// signal that arrives meanwhile is held, and acted on once the sequence is
// whole, and the platform may keep what the accesses change to itself
// until then. Every primitive above is a sequence of its own, or a part of
// the one running; a row of a picture is drawn as one through the members
// below, which need no sequence of their own. Ports is the connected
// platform's sink (with_board_ports).
// An operation larger than one sequence may be is made in parts, each
// opened (open) and ended (end) in turn.
enum class SequenceMade : bool { whole, in_parts };

template <typename Ports>
class BoardSequence {
public:
    // Opened with the rows it may change: the ones it draws on, or, for
    // an operation that may draw anywhere, every row.
    explicit BoardSequence(SequenceRows rows = EVERY_ROW, SequenceMade made = SequenceMade::whole);
    ~BoardSequence();
    BoardSequence(const BoardSequence&) = delete;
    BoardSequence& operator=(const BoardSequence&) = delete;

    // Ends the sequence, or its part, before its time: an error met
    // halfway through a row is reported once what was drawn is whole.
    void end();
    // Opens the next part of a sequence made in parts, with its rows.
    void open(SequenceRows rows);
    bool whole() const { return made_ == SequenceMade::whole; }

    // False on a board not yet connected: the sequence then holds nothing,
    // and its members make no access.
    bool connected() const { return connected_; }

    // put_pixel and put_pixel_max, as accesses of this sequence.
    int16_t put_pixel(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue) const;
    int16_t put_pixel_max(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue) const;

private:
    bool connected_;
    SequenceMade made_;
    bool outermost_ = false;
    bool open_ = false;
};

extern template class BoardSequence<DevicePorts>;
extern template class BoardSequence<RecordingDevicePorts>;
extern template class BoardSequence<PortIoPorts>;

// The signal handlers ask this before they touch the board: a signal that
// lands inside a sequence is held back and raised again once the sequence
// is complete, so the board never sees half an operation. Every signal
// held must end the process when raised again; one that does not ends it
// all the same.
bool board_sequence_running();
void board_hold_signal(int signal_number);
