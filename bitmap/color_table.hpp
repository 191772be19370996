// The picture's colour table: read from the file into the one ColorTable
// of the run.
#pragma once

#include "bitmap/headers.hpp"
#include "board/system.hpp"

#include <cstdint>

struct RGBQUAD {
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;
};

struct RGBTRIPLE {
    std::uint8_t rgbtBlue;
    std::uint8_t rgbtGreen;
    std::uint8_t rgbtRed;
};

struct ColorEntry {
    std::uint8_t blue;
    std::uint8_t green;
    std::uint8_t red;
};

constexpr std::int16_t COLOR_TABLE_SIZE = 256;

using ColorTable = ColorEntry[COLOR_TABLE_SIZE];

extern ColorTable color_table;

// Settles layout.color_count, stores the entries and lists them with -i.
void read_color_table(InputFile* stream, BitmapLayout& layout);
