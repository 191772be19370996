// What an input of the board-file fuzz target says, for the target and for
// the seeds made for it. The first byte chooses: bit 0, whether the rest is
// the start of a file of the board's size (the rest of it zero) or the
// file as it is. The rest is also the script of port accesses made on the
// board, three bytes an access: which, the port's low byte, the value.
#pragma once

#include "sim/board_state.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

constexpr std::size_t BOARD_FILE_SCRIPT_ACCESSES = 128;

inline bool is_board_sized(const std::uint8_t* data) { return (data[0] & 1) != 0; }

// The length of the file an input of size bytes stands for.
inline std::size_t file_size_of(const std::uint8_t* data, std::size_t size)
{
    return is_board_sized(data) ? BOARD_STATE_SIZE : size - 1;
}

// A board on disk, snapshot to a PNG and reset through the file, costs as
// much as ten thousand inputs in memory: one input in FILE_INPUT_EVERY
// takes that way too, picked by its bytes so that a finding replays.
constexpr std::size_t FILE_INPUT_EVERY = 1 << 15;

inline std::size_t input_hash(const std::uint8_t* data, std::size_t size)
{
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), size));
}

inline bool goes_through_files(std::size_t hash) { return hash % FILE_INPUT_EVERY == 0; }
