// The board's frame as a 640 x 400 RGB PNG.
#pragma once

#include "sim/board_state.hpp"

#include <cstdio>

bool write_frame_png(const BoardState& state, std::FILE* output);

// Writes the frame of state to png_path ("-": standard output, never a
// terminal), reporting on the error stream. A file is written beside the
// target and renamed into place, so it is whole or as it was; the board's
// own file (board_descriptor) is refused as a target.
bool save_snapshot(const BoardState& state, const char* png_path, int board_descriptor, const char* board_path);
