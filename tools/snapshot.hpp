// The board's frame as a 640 x 400 RGB PNG.
#pragma once

#include "sim/board_state.hpp"

#include <cstdio>
#include <string_view>

bool write_frame_png(const BoardState& state, std::FILE* output);

// Writes the frame of state to png_path ("-": standard output, never a
// terminal nor the board), saying nothing unless it fails, and then why on
// the error stream. A file is written whole and then put in the target's place, keeping the
// target's permissions; the board's own file (board_descriptor) is
// refused as a target.
bool save_snapshot(const BoardState& state, const char* png_path, int board_descriptor);

// Whether png_path's extension is another than .png, which would say a
// format the file does not have (a name without one says none).
bool names_another_format(std::string_view png_path);
