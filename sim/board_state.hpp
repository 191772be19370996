// What the simulated Lumarca board holds. The state file is this record as
// it lies in memory, so every port access is a plain memory operation on
// the mapping; the file belongs to the machine that wrote it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char BOARD_STATE_MAGIC[8] = {'L', 'U', 'M', 'A', 'R', 'C', 'A', '\0'};
// Raise it with every change to the layout below: a program must refuse a
// state file it would read wrongly, not draw into it.
constexpr std::uint32_t BOARD_STATE_VERSION = 1;
constexpr int BOARD_FRAME_WIDTH = 640;
constexpr int BOARD_FRAME_HEIGHT = 400;
constexpr int BOARD_REGISTER_COUNT = 32;

// One channel of one pixel, 0 to 255. Not a character type, which may
// alias any object, so that a compiler that keeps the types apart may take
// a store to the frame as changing nothing else. GCC 12's link-time
// optimisation, which the measured builds use, does not: it gives every
// one-byte enumeration the aliasing of a character, and kelvo comes out
// the same byte for byte with std::uint8_t here. In the file it is the
// byte it holds.
enum class Intensity : std::uint8_t {};

constexpr Intensity intensity_of(std::uint8_t value) { return static_cast<Intensity>(value); }
constexpr std::uint8_t value_of(Intensity intensity) { return static_cast<std::uint8_t>(intensity); }

struct BoardState {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;  // sizeof(BoardState), as a check of the layout

    std::uint8_t registers[BOARD_REGISTER_COUNT];
    std::uint8_t register_index;
    std::uint8_t mode;
    // The host's displays, as the simulated CRT BIOS leaves them.
    std::uint8_t text_display_on;
    std::uint8_t graphics_display_on;
    std::uint16_t selected_x;
    std::uint16_t selected_y;

    // Port accesses since the last power-on reset.
    std::uint64_t byte_writes;
    std::uint64_t word_writes;
    std::uint64_t byte_reads;

    // Red, green, blue per pixel, row 0 at the top.
    Intensity frame[BOARD_FRAME_HEIGHT][BOARD_FRAME_WIDTH][3];
};

// The frame as the bytes of an RGB picture, top row first.
inline const unsigned char* frame_bytes(const BoardState& state)
{
    return reinterpret_cast<const unsigned char*>(state.frame);
}

constexpr std::size_t BOARD_STATE_SIZE = sizeof(BoardState);

// The state of a board just switched on: frame black, registers and mode 0,
// counters 0, the host's displays on.
void power_on(BoardState& state);
