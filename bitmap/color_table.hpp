// The picture's colour table: read from the file into the one ColorTable
// of the run.
#pragma once

#include "bitmap/headers.hpp"
#include "board/system.hpp"

#include <stdint.h>

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct RGBTRIPLE {
    uint8_t rgbtBlue;
    uint8_t rgbtGreen;
    uint8_t rgbtRed;
};

struct ColorEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};

constexpr int16_t COLOR_TABLE_SIZE = 256;

using ColorTable = ColorEntry[COLOR_TABLE_SIZE];

extern ColorTable color_table;

// Settles layout.color_count, stores the entries and lists them with -i.
void read_color_table(InputFile* stream, BitmapLayout& layout);
