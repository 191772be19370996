// The board's frame as a 640 x 400 RGB PNG.
#pragma once

#include "sim/board_state.hpp"

#include <cstdio>

bool write_frame_png(const BoardState& state, std::FILE* output);
