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

} // namespace

RunLengthRow RunLengthReader::read_row(std::FILE* stream, std::uint8_t* row, std::uint8_t* given)
{
    const bool nibbles = bit_count == 4;
    std::memset(row, 0, static_cast<std::size_t>(nibbles ? (width + 1) / 2 : width));
    std::memset(given, 0, static_cast<std::size_t>(width));
    --rows_left;
    RunLengthRow result;
    if (ended) {
        result.picture_ended = true;
        return result;
    }
    if (rows_to_skip > 0) {
        --rows_to_skip;
        return result;
    }
    int x = next_row_x;
    next_row_x = 0;
    // Marks the next n pixels given, as far as the row goes; how many of
    // them fit.
    const auto give = [&](int n) {
        const int fitting = std::min(n, width - x);
        std::memset(given + x, 1, static_cast<std::size_t>(fitting));
        result.pixels_given += fitting;
        return fitting;
    };
    const auto cut = [&] {
        result.stream_cut = true;
        ended = true;
        return result;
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
            const int fitting = give(count);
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
            return result;
        case 1:  // end of bitmap
            ended = true;
            result.picture_ended = true;
            return result;
        case 2: {  // delta: right and up, passing pixels over
            const int right = next_byte(stream);
            const int up = next_byte(stream);
            if (up == EOF) {
                return cut();
            }
            x = std::min(x + right, width);
            if (up == 0) {
                continue;
            }
            if (up > rows_left) {
                ended = true;
                result.picture_ended = true;
                return result;
            }
            rows_to_skip = up - 1;
            next_row_x = x;
            return result;
        }
        default: {  // an absolute run of value pixels, padded to a word
            const int stored = nibbles ? (value + 1) / 2 : value;
            std::uint8_t bytes[255];
            const auto arrived = static_cast<int>(std::fread(bytes, 1, static_cast<std::size_t>(stored), stream));
            const int fitting = give(std::min(value, nibbles ? 2 * arrived : arrived));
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
