// Run-length encoded rows (RLE8 and RLE4): the stream read one picture row
// at a time, bottom-up, into a row as an uncompressed file holds it, with
// the pixels the stream gave marked.
#pragma once

#include "board/system.hpp"
#include "render/rows.hpp"

#include <stdint.h>

// Which pixels of a row a stream gave, a byte a pixel (up to two a byte of
// the row at 4 bits), with slack for a quarter-size sample's neighbour.
struct GivenPixels {
    bool all = false;  // pixels holds 1 for the whole width
    uint8_t pixels[2 * ROW_BUFFER_SIZE + 4];
};

// What the stream did with one row.
struct RunLengthRow {
    int pixels_given = 0;        // each pixel is given at most once
    bool stream_cut = false;     // the file ended first: the row holds what came
    bool picture_ended = false;  // end of bitmap, or a delta past the top: no row follows
};

// The stream taken a block at a time, so that a run's bytes come from
// memory rather than from a library call each: most of what a run-length
// picture costs beyond its uncompressed twin.
class StreamBlocks {
public:
    explicit StreamBlocks(InputFile* stream) : stream_(stream) {}
    StreamBlocks(const StreamBlocks&) = delete;
    StreamBlocks& operator=(const StreamBlocks&) = delete;

    static constexpr int END = -1;
    // The next byte, or END.
    int next()
    {
        if (at_ == end_ && !refill()) {
            return END;
        }
        return *at_++;
    }
    // Where the block's bytes are. A reader may take them from there
    // itself, keeping the place in its own registers, which the stores of
    // the rows it writes could otherwise be taken to change, and hands it
    // back (resume) before anything else reads the stream.
    struct Place {
        const uint8_t* at;
        const uint8_t* end;
    };
    Place place() const { return {at_, end_}; }
    void resume(Place place) { at_ = place.at; }
    // Up to count bytes (at most MAX_TAKEN) in a row, fewer only where the
    // stream ends: their start, with how many there are in taken.
    const uint8_t* take(int count, int& taken);

    static constexpr int MAX_TAKEN = 255;

private:
    // Moves what is left to the front and reads on behind it; false when
    // nothing more came.
    bool refill();

    InputFile* stream_;
    const uint8_t* at_ = block_;
    const uint8_t* end_ = block_;
    uint8_t block_[4096];
};

class RunLengthReader {
public:
    // bit_count is 8, or 4 with two pixels a byte, the left one high. The
    // width is at least 1 and its row fits ROW_BUFFER_SIZE bytes:
    // decode_rows refuses any other before a row is read.
    RunLengthReader(InputFile* stream, uint16_t bit_count, int width, int rows)
        : bytes_(stream), bit_count_(bit_count), width_(width), rows_left_(rows)
    {
    }

    // Reads the next row into row, whose bytes for the width it writes
    // (a pixel passed over as index 0), and given, which must hold what
    // the last call with it left, or be new. Pixels past the width are
    // read and dropped; nothing outside either buffer is written.
    RunLengthRow read_row(uint8_t* row, GivenPixels& given);

private:
    // How the runs of a row ended.
    enum class RowEnd { line, picture, cut };

    template <int BITS>
    class RowWriter;
    template <int BITS>
    RunLengthRow read_pixels(uint8_t* row, uint8_t* given);
    template <int BITS>
    RowEnd read_runs(RowWriter<BITS>& writer);
    template <int BITS>
    bool read_absolute_run(RowWriter<BITS>& writer, int count);

    StreamBlocks bytes_;
    uint16_t bit_count_;
    int width_;
    int rows_left_;         // the picture's rows not yet read
    int next_row_x_ = 0;    // where a delta leaves the next row's first pixel
    int rows_to_skip_ = 0;  // rows a delta passes over whole
    bool ended_ = false;
};
