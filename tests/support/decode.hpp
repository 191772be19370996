// Runs the decoder in-process on a picture built in memory.
#pragma once

#include "bitmap/decode.hpp"
#include "driver/options.hpp"
#include "support/files.hpp"
#include "support/printers.hpp"
#include "tools/bmp_writer.hpp"

// Decodes image with options onto board; gives the plain pixel writes.
inline std::vector<PixelWrite> decode_onto(MemoryBoard& board, const BmpImage& image, const ViewOptions& options)
{
    view_options = options;
    MemoryStream file(encode_bmp(image));
    decode_bitmap(file.input());
    return board.pixel_writes();
}

inline std::vector<std::array<std::uint8_t, 4>> grey_palette(int entries, int step = 1)
{
    std::vector<std::array<std::uint8_t, 4>> palette;
    for (int i = 0; i < entries; ++i) {
        const auto value = static_cast<std::uint8_t>(i * step);
        palette.push_back({value, value, value, 0});
    }
    return palette;
}

inline PixelWrite grey_at(int x, int y, int value) { return {x, y, value, value, value}; }

// The default options with one or two flags set.
inline ViewOptions with(std::int16_t ViewOptions::*first, std::int16_t ViewOptions::*second = nullptr)
{
    ViewOptions options;
    options.*first = 1;
    if (second != nullptr) {
        options.*second = 1;
    }
    return options;
}

// A picture whose every byte differs from its neighbours, on a grey
// palette where it has one.
inline BmpImage patterned_picture(int width, int height, std::uint16_t bit_count)
{
    BmpImage image{.width = width, .height = height, .bit_count = bit_count};
    if (bit_count <= 8) {
        image.palette = grey_palette(1 << bit_count, bit_count == 8 ? 1 : 255 / ((1 << bit_count) - 1));
    }
    const int row_bytes = (width * bit_count + 7) / 8;
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(row_bytes));
        for (int i = 0; i < row_bytes; ++i) {
            row[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + y * 13 + 1);
        }
        image.rows.push_back(row);
    }
    return image;
}
