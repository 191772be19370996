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
// pixel that cannot be plotted: the row passes place every pixel so.
template <typename Ports>
void place_pixel(const Placement& placement, BoardSequence<Ports>& sequence, int16_t image_x, int16_t image_y,
                 uint8_t blue, uint8_t green, uint8_t red);

// Whether place_pixel draws anything for a pixel of this picture column,
// or of this picture row: the same 16-bit arithmetic, wraps included. A
// pixel it would drop need not be decoded at all.
bool column_can_be_shown(const Placement& placement, int16_t image_x);
bool row_can_be_shown(const Placement& placement, int16_t image_y);

// The screen rows the pixels of picture row image_y land on: as many as
// the zoom, and with tiles again every tile further down.
SequenceRows rows_of(const Placement& placement, int16_t image_y);

// Whether a row of so many pixels, each placed, is one sequence: it is
// unless its tiles could make more accesses than one may hold
// (SEQUENCE_ACCESSES_MAX), as those of a picture only a few rows high
// could. A row that is not is drawn in parts, each tile row of each pixel
// one.
bool row_is_one_sequence(const Placement& placement, long pixels);

// A square of size pixels from (x, y), inside the caller's sequence:
// a placed pixel's, and, keeping each channel's larger value, a tile's.
template <typename Ports>
void plot_block(BoardSequence<Ports>& sequence, int16_t x, int16_t y, uint8_t blue, uint8_t green, uint8_t red,
                int16_t size);
template <typename Ports>
void plot_block_max(BoardSequence<Ports>& sequence, int16_t x, int16_t y, uint8_t blue, uint8_t green, uint8_t red,
                    int16_t size);
// The palette chart's block, a sequence of its own.
void plot_block(int16_t x, int16_t y, uint8_t blue, uint8_t green, uint8_t red, int16_t size);
