#include "bitmap/listing.hpp"

#include "board/system.hpp"
#include "driver/options.hpp"

namespace {

unsigned long as_unsigned_32(int32_t value) { return static_cast<uint32_t>(value); }

// Deliberate: the colour escapes go to the error stream and the text to
// standard output, so that a listing redirected to a file stays plain
// while the console still shows it in colour.
void escape(const char* sequence) { write_error(sequence); }

void color_value(uint8_t value)
{
    print_output(view_options.hex_palette != 0 ? "%02X " : "%3d", static_cast<unsigned>(value));
}

}  // namespace

void list_file_header(const BITMAPFILEHEADER& header)
{
    print_output("\tFile size    (bfSize)         : %7lu bytes\n", static_cast<unsigned long>(header.bfSize));
    print_output("\t   ---       (bfReserved1)    : %7u\n", static_cast<unsigned>(header.bfReserved1));
    print_output("\t   ---       (bfReserved2)    : %7u\n", static_cast<unsigned>(header.bfReserved2));
    print_output("\tOffset       (bfOffBits)      : %7lu\n\n", static_cast<unsigned long>(header.bfOffBits));
}

void list_info_header(const BITMAPINFOHEADER& header)
{
    print_output("\tInfo. size    (biSize)        : %7lu\n", static_cast<unsigned long>(header.biSize));
    print_output("\tBitmap width  (biWidth)       : %7lu pixel\n", as_unsigned_32(header.biWidth));
    print_output("\tBitmap height (biHeight)      : %7lu pixel\n", as_unsigned_32(header.biHeight));
    print_output("\tBitmap planes (biPlanes)      : %7u\n", static_cast<unsigned>(header.biPlanes));
    print_output("\tBit count     (biBitCount)    : %7u bit per pixel\n", static_cast<unsigned>(header.biBitCount));
    print_output("\tCompres. type (biCompression) : %7lu", static_cast<unsigned long>(header.biCompression));
    if (header.biCompression == 0) {
        write_output(" (No compression)");
    } else {
        print_output("\n\tComp. size    (biSizeImage)   : %7lu bytes", static_cast<unsigned long>(header.biSizeImage));
    }
    write_output("\n");
    print_output("\tX pels./m. (biXpelsPerMeter)  : %7lu pixel per meter\n", as_unsigned_32(header.biXpelsPerMeter));
    print_output("\tY pels./m. (biYpelsPerMeter)  : %7lu pixel per meter\n", as_unsigned_32(header.biYpelsPerMeter));
    print_output("\tImage col.    (biClrUsed)     : %7lu\n", static_cast<unsigned long>(header.biClrUsed));
    // Deliberate: "Imporant" misspelt, as the fixed texts keep it.
    print_output("\tImporant col. (biClrImportant): %7lu\n", static_cast<unsigned long>(header.biClrImportant));
}

void list_core_header(const BITMAPCOREHEADER& header)
{
    print_output("\tInfo. size    (bcSize)        : %7lu\n", static_cast<unsigned long>(header.bcSize));
    print_output("\tbitmap width  (bcWidth)       : %7u pixel\n", static_cast<unsigned>(header.bcWidth));
    print_output("\tBitmap height (bcHeight)      : %7u pixel\n", static_cast<unsigned>(header.bcHeight));
    print_output("\tBitmap planes (bcPlanes)      : %7u\n", static_cast<unsigned>(header.bcPlanes));
    print_output("\tBit count     (bcbitCount)    : %7u bit per pixel\n", static_cast<unsigned>(header.bcbitCount));
}

// Index on yellow; blue in cyan, green in green, red in red, reserved in white.
void list_quad_entry(const RGBQUAD& entry, int16_t index)
{
    escape("\033[43m");
    print_output("%3d", index);
    escape("\033[36m");
    color_value(entry.rgbBlue);
    escape("\033[32m");
    color_value(entry.rgbGreen);
    escape("\033[31m");
    color_value(entry.rgbRed);
    escape("\033[37m");
    color_value(entry.rgbReserved);
    escape("\033[m");
    write_output(" ");
}

// Index on white; the colours as for a quad entry.
void list_triple_entry(const RGBTRIPLE& entry, int16_t index)
{
    escape("\033[47m");
    print_output("%4d ", index);
    escape("\033[36m");
    color_value(entry.rgbtBlue);
    escape("\033[32m");
    color_value(entry.rgbtGreen);
    escape("\033[31m");
    color_value(entry.rgbtRed);
    escape("\033[m");
    write_output("  ");
}
