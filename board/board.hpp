// The Lumarca board's port protocol: set-up and reset, and the pixel
// primitives. Nothing else in the program touches the ports or the CRT BIOS.
#pragma once

#include "board/platform.hpp"

#include <cstdint>

constexpr std::int16_t SCREEN_WIDTH = 640;
constexpr std::int16_t SCREEN_HEIGHT = 400;

constexpr std::uint16_t BOARD_PORT_INDEX = 0xD0;
constexpr std::uint16_t BOARD_PORT_DATA = 0xD2;
constexpr std::uint16_t BOARD_PORT_X = 0xD4;
constexpr std::uint16_t BOARD_PORT_Y = 0xD6;
constexpr std::uint16_t BOARD_PORT_RED = 0xD8;
constexpr std::uint16_t BOARD_PORT_GREEN = 0xDA;
constexpr std::uint16_t BOARD_PORT_BLUE = 0xDC;
constexpr std::uint16_t BOARD_PORT_MODE = 0xDE;

constexpr std::uint8_t BOARD_MODE_RESET = 0;
constexpr std::uint8_t BOARD_MODE_START = 1;
constexpr std::uint8_t BOARD_MODE_HOST_OFF = 3;
constexpr std::uint8_t BOARD_MODE_KEEP = 0xFF;

struct BoardRegister {
    std::uint8_t index;
    std::uint8_t value;
};

// 6845-style timing for 80 x 25 cells of 8 x 16 pixels, then three registers
// of the board's own, written in this order.
constexpr BoardRegister BOARD_REGISTER_TABLE[] = {
    {0x00, 0x6B},  // horizontal total, less one: 108 character times
    {0x01, 0x50},  // horizontal displayed: 80 characters, 640 pixels
    {0x02, 0x5B},  // horizontal sync position
    {0x03, 0x0E},  // sync width
    {0x04, 0x1A},  // vertical total, less one: 27 character rows
    {0x05, 0x02},  // vertical total adjust, in scan lines
    {0x06, 0x19},  // vertical displayed: 25 rows of 16 lines, 400 lines
    {0x07, 0x19},  // vertical sync position
    {0x08, 0x80},  // interlace mode and skew
    {0x09, 0x0F},  // maximum scan line address: 16 lines a row
    {0x0C, 0xFF},  // display start address, high byte
    {0x0D, 0xFF},  // display start address, low byte
    {0x1B, 0x01},  // the board's own, beyond the 6845 set
    {0x1E, 0x8C},  // the board's own
    {0x1F, 0x00},  // the board's own
};

enum class Channel : std::uint16_t {
    red = BOARD_PORT_RED,
    green = BOARD_PORT_GREEN,
    blue = BOARD_PORT_BLUE,
};

// Replaces the platform's board, for tests that watch the ports.
void board_use(const Platform& platform);
// The connected platform; null interfaces until board_control connects it.
const Platform& board_platform();

// Connects the platform's board unless it is already; true once the board
// is this run's. board_control connects waiting its turn.
bool board_connect(BoardWait wait);
// True while board_connect is under way. A signal handler sees it only
// while the connection waits for another program, whose board it must not
// touch.
bool board_connecting();

std::int16_t board_control(std::uint8_t mode, std::int16_t clear);
void board_start();

// Until board_control has connected the board, the pixel primitives make
// no access and report the pixel as not drawn.
std::int16_t put_pixel(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
std::int16_t put_pixel_raw(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
std::int16_t put_pixel_max(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
std::int16_t put_pixel_min(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
void put_channel(Channel channel, std::int16_t x, std::int16_t y, std::uint8_t value);
std::uint8_t get_channel(Channel channel, std::int16_t x, std::int16_t y);

// Board operations made as one, from the first port access to the last: a
// signal that arrives meanwhile is held, and acted on once the sequence is
// whole, and the platform may keep what the accesses change to itself
// until then. Every primitive above is a sequence of its own, or a part of
// the one running; a row of a picture is drawn as one through the members
// below, which need no sequence of their own.
class BoardSequence {
public:
    BoardSequence();
    ~BoardSequence();
    BoardSequence(const BoardSequence&) = delete;
    BoardSequence& operator=(const BoardSequence&) = delete;

    // Ends the sequence before its time: an error met halfway through a
    // row is reported once what was drawn is whole.
    void end();

    // False on a board not yet connected: the sequence then holds nothing,
    // and its members make no access.
    bool connected() const { return connected_; }

    // put_pixel and put_pixel_max, as accesses of this sequence.
    std::int16_t put_pixel(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue) const;
    std::int16_t put_pixel_max(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green,
                               std::uint8_t blue) const;

private:
    bool connected_;
    bool outermost_;
    bool open_;
};

// The signal handlers ask this before they touch the board: a signal that
// lands inside a sequence is held back and raised again once the sequence
// is complete, so the board never sees half an operation. Every signal
// held must end the process when raised again; one that does not ends it
// all the same.
bool board_sequence_running();
void board_hold_signal(int signal_number);
