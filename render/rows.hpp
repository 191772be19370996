// The pixel rows of the file, turned into coloured samples for place_pixel.
#pragma once

#include "bitmap/headers.hpp"
#include "board/system.hpp"

#include <stdint.h>

constexpr int16_t ROW_BUFFER_SIZE = 4096;

void decode_rows(InputFile* stream, const BitmapLayout& layout, int16_t x_offset, int16_t y_offset);
