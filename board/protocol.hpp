// The Lumarca board's port protocol: its ports, its modes and the register
// values that describe its picture. Shared by the program that drives the
// board, the simulated device and the tools that read its traces.
#pragma once

#include <stdint.h>

// The frame: 640 x 400 pixels of three channels.
constexpr int BOARD_FRAME_WIDTH = 640;
constexpr int BOARD_FRAME_HEIGHT = 400;

constexpr uint16_t BOARD_PORT_INDEX = 0xD0;
constexpr uint16_t BOARD_PORT_DATA = 0xD2;
constexpr uint16_t BOARD_PORT_X = 0xD4;
constexpr uint16_t BOARD_PORT_Y = 0xD6;
constexpr uint16_t BOARD_PORT_RED = 0xD8;
constexpr uint16_t BOARD_PORT_GREEN = 0xDA;
constexpr uint16_t BOARD_PORT_BLUE = 0xDC;
constexpr uint16_t BOARD_PORT_MODE = 0xDE;

// How each port may be reached: the board has no other access.
struct BoardPortAccess {
    uint16_t port;
    bool byte_write;
    bool word_write;
    bool byte_read;
};

constexpr BoardPortAccess BOARD_PORT_TABLE[] = {
    {BOARD_PORT_INDEX, true, false, false},
    {BOARD_PORT_DATA, true, false, false},
    {BOARD_PORT_X, false, true, false},
    {BOARD_PORT_Y, false, true, false},
    {BOARD_PORT_RED, true, true, true},  // the word: the clear's zero
    {BOARD_PORT_GREEN, true, false, true},
    {BOARD_PORT_BLUE, true, false, true},
    {BOARD_PORT_MODE, true, false, false},
};

enum class BoardAccess { byte_write, word_write, byte_read };

// Whether the board has access at port, from the table: a bit for each of
// the even ports from 00D0, worked out once.
constexpr unsigned board_port_mask(BoardAccess access)
{
    unsigned mask = 0;
    for (const BoardPortAccess& entry : BOARD_PORT_TABLE) {
        const bool takes = access == BoardAccess::byte_write   ? entry.byte_write
                           : access == BoardAccess::word_write ? entry.word_write
                                                               : entry.byte_read;
        mask |= takes ? 1u << (entry.port - BOARD_PORT_INDEX) / 2 : 0u;
    }
    return mask;
}

constexpr bool board_takes(unsigned port, BoardAccess access)
{
    constexpr unsigned MASKS[] = {board_port_mask(BoardAccess::byte_write),
                                  board_port_mask(BoardAccess::word_write),
                                  board_port_mask(BoardAccess::byte_read)};
    // Odd ports, and those below 00D0 that wrap round, fall outside the
    // eight even slots.
    const unsigned offset = port - BOARD_PORT_INDEX;
    return offset < 16 && offset % 2 == 0 && (MASKS[static_cast<int>(access)] >> offset / 2 & 1) != 0;
}
static_assert(board_takes(BOARD_PORT_RED, BoardAccess::word_write) &&
              !board_takes(BOARD_PORT_X, BoardAccess::byte_write) && !board_takes(0xD1, BoardAccess::byte_read) &&
              !board_takes(0xE0, BoardAccess::byte_write) && !board_takes(0, BoardAccess::word_write));

// The board's clear: a zero word on the red port clears four pixels from
// the selected column, so one column in four, each row down it selected
// and given the zero word, clears the whole frame. Calls access with the
// port and value of each of its word writes, in turn.
constexpr int BOARD_CLEAR_GROUP_WIDTH = 4;
template <typename Access>
constexpr void for_each_clear_word(Access access)
{
    for (int group_x = 0; group_x < BOARD_FRAME_WIDTH; group_x += BOARD_CLEAR_GROUP_WIDTH) {
        access(BOARD_PORT_X, static_cast<uint16_t>(group_x));
        for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
            access(BOARD_PORT_Y, static_cast<uint16_t>(y));
            access(BOARD_PORT_RED, static_cast<uint16_t>(0));
        }
    }
}

constexpr uint8_t BOARD_MODE_RESET = 0;
constexpr uint8_t BOARD_MODE_START = 1;
constexpr uint8_t BOARD_MODE_HOST_OFF = 3;
constexpr uint8_t BOARD_MODE_KEEP = 0xFF;

struct BoardRegister {
    uint8_t index;
    uint8_t value;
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
