// Where each picture pixel lands on the board: offsets, doubling, halving,
// clipping and tiling.
#pragma once

#include "bitmap/headers.hpp"
#include "board/board.hpp"

#include <stdint.h>

struct PlacementOffsets {
    int16_t x_offset;
    int16_t y_offset;
};

PlacementOffsets compute_placement_offsets(const BitmapLayout& layout);

// How the pixels of one picture reach the screen, taken once from its
// layout, its offsets and the options. The row loops hold it as a value of
// their own, which the compiler keeps in registers while the board's
// accesses are made (rows.cpp says what that saves).
struct Placement {
    int16_t x_offset;
    int16_t y_offset;
    int16_t zoom;  // 2 doubled, else 1
    bool quarter_size;
    bool tiling;
    // The picture's size on the screen (16-bit values), the step from tile
    // to tile. Tile positions are added up wider than 16 bits, so that no
    // step, however large, wraps a tile back onto the screen.
    int screen_width;
    int screen_height;
};

Placement placement_of(const BitmapLayout& layout, int16_t x_offset, int16_t y_offset);

// Draws inside the caller's sequence, which it ends before reporting a
// pixel that cannot be plotted; the other form, and the blocks, make one of
// their own. The row passes draw through the first form; the second, a
// pixel at a time from the layout, is kept for the tests of placement.
template <typename Ports>
void place_pixel(const Placement& placement, BoardSequence<Ports>& sequence, int16_t image_x, int16_t image_y,
                 uint8_t blue, uint8_t green, uint8_t red);
void place_pixel(int16_t image_x, int16_t image_y, uint8_t blue, uint8_t green, uint8_t red, const BitmapLayout& layout,
                 int16_t x_offset, int16_t y_offset);

// Whether place_pixel draws anything for a pixel of this picture column,
// or of this picture row: the same 16-bit arithmetic, wraps included. A
// pixel it would drop need not be decoded at all.
bool column_can_be_shown(const Placement& placement, int16_t image_x);
bool row_can_be_shown(const Placement& placement, int16_t image_y);

// A square of size pixels from (x, y): the palette chart's, and (keeping
// each channel's larger value, as tiles do) the tests' reference for tiles.
void plot_block(int16_t x, int16_t y, uint8_t blue, uint8_t green, uint8_t red, int16_t size);
void plot_block_max(int16_t x, int16_t y, uint8_t blue, uint8_t green, uint8_t red, int16_t size);
