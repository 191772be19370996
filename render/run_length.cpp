#include "render/run_length.hpp"

#include <algorithm>
#include <cstring>

namespace {

// A byte of the stream, or EOF.
int next_byte(std::FILE* stream) { return getc_unlocked(stream); }

void put_nibble(std::uint8_t* row, int x, unsigned value)
{
    std::uint8_t& byte = row[x / 2];
    byte = x % 2 == 0 ? static_cast<std::uint8_t>((byte & 0x0F) | value << 4)
                      : static_cast<std::uint8_t>((byte & 0xF0) | value);
}

// Reads and drops the byte that pads a run; false where the file ends.
bool skip_byte(std::FILE* stream) { return next_byte(stream) != EOF; }

}  // namespace

RunLengthRow RunLengthReader::read_row(std::FILE* stream, std::uint8_t* row, GivenPixels& given)
{
    if (!given.all) {
        std::memset(given.pixels, 1, static_cast<std::size_t>(width));
    }
    const RunLengthRow result = read_pixels(stream, row, given.pixels);
    given.all = result.pixels_given == width;
    return result;
}

RunLengthRow RunLengthReader::read_pixels(std::FILE* stream, std::uint8_t* row, std::uint8_t* given)
{
    const bool nibbles = bit_count == 4;
    --rows_left;
    RunLengthRow result;
    // Every pixel is taken as given until the stream passes it over: most
    // rows are given whole, and then nothing is marked or cleared pixel by
    // pixel. A pixel passed over reads as index 0.
    const auto pass_over = [&](int from, int to) {
        std::memset(given + from, 0, static_cast<std::size_t>(to - from));
        if (nibbles) {
            for (int pixel = from; pixel < to; ++pixel) {
                put_nibble(row, pixel, 0);
            }
        } else {
            std::memset(row + from, 0, static_cast<std::size_t>(to - from));
        }
        result.pixels_given -= to - from;
    };
    result.pixels_given = width;
    if (ended || rows_to_skip > 0) {
        if (!ended) {
            --rows_to_skip;
        }
        result.picture_ended = ended;
        pass_over(0, width);
        return result;
    }
    int x = next_row_x;
    next_row_x = 0;
    pass_over(0, x);
    // The row ends at x: the rest of it is passed over.
    const auto row_ends = [&] {
        pass_over(x, width);
        return result;
    };
    const auto cut = [&] {
        result.stream_cut = true;
        ended = true;
        return row_ends();
    };
    for (;;) {
        const int count = next_byte(stream);
        const int value = next_byte(stream);
        if (value == EOF) {
            return cut();
        }
        if (count > 0) {
            // An encoded run: count pixels of one index, or of two
            // alternating nibbles.
            const int fitting = std::min(count, width - x);
            if (nibbles) {
                for (int i = 0; i < fitting; ++i) {
                    put_nibble(row, x + i, i % 2 == 0 ? static_cast<unsigned>(value) >> 4 : value & 0x0Fu);
                }
            } else {
                std::memset(row + x, value, static_cast<std::size_t>(fitting));
            }
            x += fitting;
            continue;
        }
        switch (value) {
        case 0:  // end of line
            return row_ends();
        case 1:  // end of bitmap
            ended = true;
            result.picture_ended = true;
            return row_ends();
        case 2: {  // delta: right and up, passing pixels over
            const int right = next_byte(stream);
            const int up = next_byte(stream);
            if (up == EOF) {
                return cut();
            }
            const int to = std::min(x + right, width);
            if (up == 0) {
                pass_over(x, to);
                x = to;
                continue;
            }
            if (up > rows_left) {
                ended = true;
                result.picture_ended = true;
            } else {
                rows_to_skip = up - 1;
                next_row_x = to;
            }
            return row_ends();
        }
        default: {  // an absolute run of value pixels, padded to a word
            const int stored = nibbles ? (value + 1) / 2 : value;
            std::uint8_t bytes[255];
            const auto arrived = static_cast<int>(std::fread(bytes, 1, static_cast<std::size_t>(stored), stream));
            const int fitting = std::min({value, nibbles ? 2 * arrived : arrived, width - x});
            if (nibbles) {
                for (int i = 0; i < fitting; ++i) {
                    put_nibble(row, x + i, i % 2 == 0 ? bytes[i / 2] >> 4u : bytes[i / 2] & 0x0Fu);
                }
            } else {
                std::memcpy(row + x, bytes, static_cast<std::size_t>(fitting));
            }
            x += fitting;
            if (arrived < stored || (stored % 2 != 0 && !skip_byte(stream))) {
                return cut();
            }
            break;
        }
        }
    }
}
