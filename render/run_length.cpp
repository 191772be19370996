#include "render/run_length.hpp"

namespace {

int at_most(int value, int limit) { return value < limit ? value : limit; }

}  // namespace

bool StreamBlocks::refill()
{
    const auto kept = static_cast<size_t>(end_ - at_);
    __builtin_memmove(block_, at_, kept);
    at_ = block_;
    end_ = block_ + kept + read_input(stream_, block_ + kept, sizeof block_ - kept);
    return end_ != block_ + kept;
}

const uint8_t* StreamBlocks::take(int count, int& taken)
{
    if (end_ - at_ < count) {
        refill();
    }
    taken = at_most(count, static_cast<int>(end_ - at_));
    const uint8_t* start = at_;
    at_ += taken;
    return start;
}

// One row as its runs fill it, from the left: x is where the next pixel
// goes. Every pixel is taken as given until the stream passes it over:
// most rows are given whole, and then nothing is marked or cleared pixel
// by pixel.
template <int BITS>
class RunLengthReader::RowWriter {
public:
    RowWriter(uint8_t* row, uint8_t* given, int width) : row_(row), given_(given), width_(width) {}

    int x() const { return x_; }
    int pixels_given() const { return width_ - passed_over_; }

    // The pixels up to column to (cut at the width) read as index 0.
    void pass_over(int to)
    {
        to = at_most(to, width_);
        if (to <= x_) {
            return;
        }
        __builtin_memset(given_ + x_, 0, static_cast<size_t>(to - x_));
        if constexpr (BITS == 8) {
            __builtin_memset(row_ + x_, 0, static_cast<size_t>(to - x_));
        } else {
            for (int pixel = x_; pixel < to; ++pixel) {
                put(pixel, 0);
            }
        }
        passed_over_ += to - x_;
        x_ = to;
    }

    // An encoded run: count pixels of one index, or at 4 bits of the two
    // nibbles of value by turns.
    void put_run(int count, unsigned value)
    {
        const int fitting = at_most(count, width_ - x_);
        if constexpr (BITS == 8) {
            // A short run goes as one word where the row has room for it:
            // the bytes past the run are written again by what follows,
            // as every byte up to the width is, a run, or passed over.
            if (fitting <= RUN_WORD && x_ + RUN_WORD <= width_) {
                const uint64_t word = value * 0x0101010101010101u;
                __builtin_memcpy(row_ + x_, &word, RUN_WORD);
            } else {
                __builtin_memset(row_ + x_, static_cast<int>(value), static_cast<size_t>(fitting));
            }
        } else {
            for (int i = 0; i < fitting; ++i) {
                put(x_ + i, i % 2 == 0 ? value >> 4 : value & 0x0Fu);
            }
        }
        x_ += fitting;
    }

    // An absolute run of count pixels stored as they are in bytes.
    void put_pixels(const uint8_t* bytes, int count)
    {
        const int fitting = at_most(count, width_ - x_);
        if constexpr (BITS == 8) {
            __builtin_memcpy(row_ + x_, bytes, static_cast<size_t>(fitting));
        } else {
            for (int i = 0; i < fitting; ++i) {
                put(x_ + i, i % 2 == 0 ? bytes[i / 2] >> 4u : bytes[i / 2] & 0x0Fu);
            }
        }
        x_ += fitting;
    }

private:
    static constexpr int RUN_WORD = 8;
    void put(int x, unsigned index)
    {
        uint8_t& byte = row_[x / 2];
        byte =
            x % 2 == 0 ? static_cast<uint8_t>((byte & 0x0F) | index << 4) : static_cast<uint8_t>((byte & 0xF0) | index);
    }

    uint8_t* row_;
    uint8_t* given_;
    int width_;
    int x_ = 0;
    int passed_over_ = 0;
};

RunLengthRow RunLengthReader::read_row(uint8_t* row, GivenPixels& given)
{
    if (!given.all) {
        __builtin_memset(given.pixels, 1, static_cast<size_t>(width_));
    }
    const RunLengthRow result = bit_count_ == 4 ? read_pixels<4>(row, given.pixels) : read_pixels<8>(row, given.pixels);
    given.all = result.pixels_given == width_;
    return result;
}

template <int BITS>
RunLengthRow RunLengthReader::read_pixels(uint8_t* row, uint8_t* given)
{
    --rows_left_;
    RowWriter<BITS> writer(row, given, width_);
    RunLengthRow result;
    if (ended_) {
        result.picture_ended = true;
    } else if (rows_to_skip_ > 0) {
        --rows_to_skip_;
    } else {
        writer.pass_over(next_row_x_);
        next_row_x_ = 0;
        const RowEnd end = read_runs(writer);
        result.stream_cut = end == RowEnd::cut;
        result.picture_ended = end == RowEnd::picture;
        ended_ = end != RowEnd::line;
    }
    // Whatever the runs left of the row is passed over.
    writer.pass_over(width_);
    result.pixels_given = writer.pixels_given();
    return result;
}

// Reads runs into the row until one ends it. The stream's place is held
// here while the runs are written, and handed back for every other read.
template <int BITS>
RunLengthReader::RowEnd RunLengthReader::read_runs(RowWriter<BITS>& writer)
{
    StreamBlocks::Place place = bytes_.place();
    // The next two bytes (a run's count and value, a delta's steps), each
    // END where the stream has ended: most pairs are whole in the block,
    // and are taken with one test.
    const auto next_pair = [&](int& first, int& second) {
        if (place.end - place.at >= 2) [[likely]] {
            first = place.at[0];
            second = place.at[1];
            place.at += 2;
            return;
        }
        bytes_.resume(place);
        first = bytes_.next();
        second = bytes_.next();
        place = bytes_.place();
    };
    const auto ended = [&](RowEnd end) {
        bytes_.resume(place);
        return end;
    };
    for (;;) {
        int count = 0;
        int value = 0;
        next_pair(count, value);
        if (value == StreamBlocks::END) {
            return ended(RowEnd::cut);
        }
        // Most pairs are encoded runs; the escapes come a few a row.
        if (count > 0) [[likely]] {
            writer.put_run(count, static_cast<unsigned>(value));
            continue;
        }
        switch (value) {
        case 0:  // end of line
            return ended(RowEnd::line);
        case 1:  // end of bitmap
            return ended(RowEnd::picture);
        case 2: {  // delta: right and up, the pixels between passed over
            int right = 0;
            int up = 0;
            next_pair(right, up);
            if (up == StreamBlocks::END) {
                return ended(RowEnd::cut);
            }
            const int to = writer.x() + right;
            if (up == 0) {
                writer.pass_over(to);
                continue;
            }
            if (up > rows_left_) {
                return ended(RowEnd::picture);
            }
            rows_to_skip_ = up - 1;
            next_row_x_ = at_most(to, width_);
            return ended(RowEnd::line);
        }
        default: {
            bytes_.resume(place);
            const bool whole = read_absolute_run(writer, value);
            place = bytes_.place();
            if (!whole) {
                return ended(RowEnd::cut);
            }
        }
        }
    }
}

// An absolute run of count pixels, padded to a word; false where the
// stream ends inside it.
template <int BITS>
bool RunLengthReader::read_absolute_run(RowWriter<BITS>& writer, int count)
{
    const int stored = BITS == 4 ? (count + 1) / 2 : count;
    int taken = 0;
    const uint8_t* pixels = bytes_.take(stored, taken);
    writer.put_pixels(pixels, at_most(count, BITS == 4 ? 2 * taken : taken));
    return taken == stored && (stored % 2 == 0 || bytes_.next() != StreamBlocks::END);
}
