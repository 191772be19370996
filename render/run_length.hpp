// Run-length encoded rows (RLE8 and RLE4): the stream read one picture row
// at a time, bottom-up, into a row as an uncompressed file holds it, with
// the pixels the stream gave marked.
#pragma once

#include <cstdint>
#include <cstdio>

// What the stream did with one row.
struct RunLengthRow {
    int pixels_given = 0;        // each pixel is given at most once
    bool stream_cut = false;     // the file ended first: the row holds what came
    bool picture_ended = false;  // end of bitmap, or a delta past the top: no row follows
};

struct RunLengthReader {
    std::uint16_t bit_count;  // 8, or 4 with two pixels a byte, the left one high
    int width;
    int rows_left;            // the picture's rows not yet read
    int next_row_x = 0;       // where a delta leaves the next row's first pixel
    int rows_to_skip = 0;     // rows a delta passes over whole
    bool ended = false;
    bool last_row_whole = false;  // given holds 1 for every pixel

    // Reads the next row into row, whose bytes for the width it writes
    // (a pixel passed over as index 0), and given (a byte a pixel, 1 where
    // the stream gave it), which must hold what the last call left, or 0.
    // Pixels past the width are read and dropped; nothing outside either
    // buffer is written.
    RunLengthRow read_row(std::FILE* stream, std::uint8_t* row, std::uint8_t* given);

private:
    // The row, with given all 1 on entry.
    RunLengthRow read_pixels(std::FILE* stream, std::uint8_t* row, std::uint8_t* given);
};
