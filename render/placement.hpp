// Where each picture pixel lands on the board: offsets, doubling, halving,
// clipping and tiling.
#pragma once

#include "bitmap/headers.hpp"

#include <cstdint>

struct PlacementOffsets {
    std::int16_t x_offset;
    std::int16_t y_offset;
};

PlacementOffsets compute_placement_offsets(const BitmapLayout& layout);

void place_pixel(std::int16_t image_x, std::int16_t image_y, std::uint8_t blue, std::uint8_t green, std::uint8_t red,
                 const BitmapLayout& layout, std::int16_t x_offset, std::int16_t y_offset);

// Whether place_pixel draws anything for a pixel of this picture column,
// or of this picture row: the same 16-bit arithmetic, wraps included. A
// pixel it would drop need not be decoded at all.
bool column_can_be_shown(std::int16_t image_x, std::int16_t x_offset);
bool row_can_be_shown(std::int16_t image_y, std::int16_t y_offset);

void plot_block(std::int16_t x, std::int16_t y, std::uint8_t blue, std::uint8_t green, std::uint8_t red,
                std::int16_t size);
void plot_block_max(std::int16_t x, std::int16_t y, std::uint8_t blue, std::uint8_t green, std::uint8_t red,
                    std::int16_t size);
