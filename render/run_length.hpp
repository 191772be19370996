// Run-length encoded rows (RLE8 and RLE4): the stream read one picture row
// at a time, bottom-up, into a row as an uncompressed file holds it, with
// the pixels the stream gave marked.
#pragma once

#include "render/rows.hpp"

#include <cstdint>
#include <cstdio>

// Which pixels of a row a stream gave, a byte a pixel (up to two a byte of
// the row at 4 bits), with slack for a quarter-size sample's neighbour.
struct GivenPixels {
    bool all = false;  // pixels holds 1 for the whole width
    std::uint8_t pixels[2 * ROW_BUFFER_SIZE + 4];
};

// What the stream did with one row.
struct RunLengthRow {
    int pixels_given = 0;        // each pixel is given at most once
    bool stream_cut = false;     // the file ended first: the row holds what came
    bool picture_ended = false;  // end of bitmap, or a delta past the top: no row follows
};

struct RunLengthReader {
    std::uint16_t bit_count;  // 8, or 4 with two pixels a byte, the left one high
    int width;
    int rows_left;         // the picture's rows not yet read
    int next_row_x = 0;    // where a delta leaves the next row's first pixel
    int rows_to_skip = 0;  // rows a delta passes over whole
    bool ended = false;

    // Reads the next row into row, whose bytes for the width it writes
    // (a pixel passed over as index 0), and given, which must hold what
    // the last call with it left, or be new. Pixels past the width are
    // read and dropped; nothing outside either buffer is written.
    RunLengthRow read_row(std::FILE* stream, std::uint8_t* row, GivenPixels& given);

private:
    // The row, with given all 1 on entry.
    RunLengthRow read_pixels(std::FILE* stream, std::uint8_t* row, std::uint8_t* given);
};
