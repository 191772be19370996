#include "bitmap/listing.hpp"

#include "driver/options.hpp"

#include <cstdio>

namespace {

unsigned long as_unsigned_32(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// Deliberate: the colour escapes go to the error stream and the text to
// standard output, so that a listing redirected to a file stays plain
// while the console still shows it in colour.
void escape(const char* sequence) { std::fputs(sequence, stderr); }

void color_value(std::uint8_t value)
{
    std::printf(view_options.hex_palette != 0 ? "%02X " : "%3d", static_cast<unsigned>(value));
}

}  // namespace

void list_file_header(const BITMAPFILEHEADER& header)
{
    std::printf("\tFile size    (bfSize)         : %7lu bytes\n", static_cast<unsigned long>(header.bfSize));
    std::printf("\t   ---       (bfReserved1)    : %7u\n", static_cast<unsigned>(header.bfReserved1));
    std::printf("\t   ---       (bfReserved2)    : %7u\n", static_cast<unsigned>(header.bfReserved2));
    std::printf("\tOffset       (bfOffBits)      : %7lu\n\n", static_cast<unsigned long>(header.bfOffBits));
}

void list_info_header(const BITMAPINFOHEADER& header)
{
    std::printf("\tInfo. size    (biSize)        : %7lu\n", static_cast<unsigned long>(header.biSize));
    std::printf("\tBitmap width  (biWidth)       : %7lu pixel\n", as_unsigned_32(header.biWidth));
    std::printf("\tBitmap height (biHeight)      : %7lu pixel\n", as_unsigned_32(header.biHeight));
    std::printf("\tBitmap planes (biPlanes)      : %7u\n", static_cast<unsigned>(header.biPlanes));
    std::printf("\tBit count     (biBitCount)    : %7u bit per pixel\n", static_cast<unsigned>(header.biBitCount));
    std::printf("\tCompres. type (biCompression) : %7lu", static_cast<unsigned long>(header.biCompression));
    if (header.biCompression == 0) {
        std::printf(" (No compression)");
    } else {
        std::printf("\n\tComp. size    (biSizeImage)   : %7lu bytes", static_cast<unsigned long>(header.biSizeImage));
    }
    std::printf("\n");
    std::printf("\tX pels./m. (biXpelsPerMeter)  : %7lu pixel per meter\n", as_unsigned_32(header.biXpelsPerMeter));
    std::printf("\tY pels./m. (biYpelsPerMeter)  : %7lu pixel per meter\n", as_unsigned_32(header.biYpelsPerMeter));
    std::printf("\tImage col.    (biClrUsed)     : %7lu\n", static_cast<unsigned long>(header.biClrUsed));
    // Deliberate: "Imporant" misspelt, as the fixed texts keep it.
    std::printf("\tImporant col. (biClrImportant): %7lu\n", static_cast<unsigned long>(header.biClrImportant));
}

void list_core_header(const BITMAPCOREHEADER& header)
{
    std::printf("\tInfo. size    (bcSize)        : %7lu\n", static_cast<unsigned long>(header.bcSize));
    std::printf("\tbitmap width  (bcWidth)       : %7u pixel\n", static_cast<unsigned>(header.bcWidth));
    std::printf("\tBitmap height (bcHeight)      : %7u pixel\n", static_cast<unsigned>(header.bcHeight));
    std::printf("\tBitmap planes (bcPlanes)      : %7u\n", static_cast<unsigned>(header.bcPlanes));
    std::printf("\tBit count     (bcbitCount)    : %7u bit per pixel\n", static_cast<unsigned>(header.bcbitCount));
}

// Index on yellow; blue in cyan, green in green, red in red, reserved in white.
void list_quad_entry(const RGBQUAD& entry, std::int16_t index)
{
    escape("\033[43m");
    std::printf("%3d", index);
    escape("\033[36m");
    color_value(entry.rgbBlue);
    escape("\033[32m");
    color_value(entry.rgbGreen);
    escape("\033[31m");
    color_value(entry.rgbRed);
    escape("\033[37m");
    color_value(entry.rgbReserved);
    escape("\033[m");
    std::printf(" ");
}

// Index on white; the colours as for a quad entry.
void list_triple_entry(const RGBTRIPLE& entry, std::int16_t index)
{
    escape("\033[47m");
    std::printf("%4d ", index);
    escape("\033[36m");
    color_value(entry.rgbtBlue);
    escape("\033[32m");
    color_value(entry.rgbtGreen);
    escape("\033[31m");
    color_value(entry.rgbtRed);
    escape("\033[m");
    std::printf("  ");
}
