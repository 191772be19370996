// Runs the decoder in-process on a picture built in memory.
#pragma once

#include "bitmap/decode.hpp"
#include "driver/options.hpp"
#include "support/files.hpp"
#include "support/memory_board.hpp"
#include "tools/bmp_writer.hpp"

// Decodes image with options onto board; gives the plain pixel writes.
inline std::vector<PixelWrite> decode_onto(MemoryBoard& board, const BmpImage& image, const ViewOptions& options)
{
    view_options = options;
    MemoryStream file(encode_bmp(image));
    decode_bitmap(file.stream);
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
