// The BMP file header and the two forms of information header, and the
// layout of one decode that every later step reads.
#pragma once

#include "board/system.hpp"
#include "driver/cut16.hpp"

#include <stddef.h>
#include <stdint.h>

struct BITMAPFILEHEADER {
    uint8_t bfType[2];
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXpelsPerMeter;
    int32_t biYpelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct BITMAPCOREHEADER {
    uint32_t bcSize;
    uint16_t bcWidth;
    uint16_t bcHeight;
    uint16_t bcPlanes;
    uint16_t bcbitCount;
};

// Sizes of the records in the file, which owes nothing to struct packing.
constexpr size_t FILE_HEADER_SIZE = 14;
constexpr uint32_t INFO_HEADER_SIZE = 40;
constexpr uint32_t CORE_HEADER_SIZE = 12;

struct BitmapLayout {
    uint32_t header_size = 0;
    int16_t width = 0;
    int16_t height = 0;
    uint16_t bit_count = 0;
    uint32_t color_count = 0;
    uint32_t bits_offset = 0;
    int16_t bytes_per_unit = 0;
    int16_t pixels_per_byte = 0;
    // A 40-byte header with a negative biHeight stores its rows top row first.
    int16_t top_down = 0;
    // The height as the header holds it, before the cut: a height that 16
    // bits cannot hold is refused before any row is read.
    int32_t height_field = 0;
    // How the pixel data is stored (biCompression; 0 after a core header),
    // and for direct pixels of 16 and 32 bits where each channel lies.
    uint32_t compression = 0;
    uint32_t red_mask = 0;
    uint32_t green_mask = 0;
    uint32_t blue_mask = 0;
};

constexpr uint32_t COMPRESSION_NONE = 0;
constexpr uint32_t COMPRESSION_RLE8 = 1;
constexpr uint32_t COMPRESSION_RLE4 = 2;
constexpr uint32_t COMPRESSION_BIT_FIELDS = 3;

inline bool is_run_length(const BitmapLayout& layout)
{
    return layout.compression == COMPRESSION_RLE8 || layout.compression == COMPRESSION_RLE4;
}

// The number of rows of the picture; 0 or less draws nothing.
inline int picture_height(const BitmapLayout& layout)
{
    return layout.top_down != 0 ? -static_cast<int>(layout.height) : layout.height;
}

// Reads and tests the two headers; leaves the stream right behind the
// information header, where the colour table starts.
void read_bitmap_headers(InputFile* stream, BitmapLayout& layout);

// Little-endian field readers over a record's bytes.
constexpr uint16_t read_le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

constexpr uint32_t read_le32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
