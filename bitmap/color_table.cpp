#include "bitmap/color_table.hpp"

#include "bitmap/listing.hpp"
#include "driver/cut16.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"

ColorTable color_table;

namespace {

// 2 to the power of the bit count, one place at a time, so that a count of
// 32 and more leaves 0 instead of a shift the language leaves undefined.
// Deliberate: only the low byte of the count is used, as the 8-bit shift
// count of the original did: 257 bits means 2 entries.
uint32_t colors_of_bit_count(uint16_t bit_count)
{
    uint32_t colors = 1;
    for (unsigned places = bit_count & 0xFFu; places > 0; --places) {
        colors <<= 1;
    }
    return colors;
}

ColorEntry read_entry(InputFile* stream, uint32_t header_size, int16_t index)
{
    if (header_size == CORE_HEADER_SIZE) {
        uint8_t bytes[3];
        if (read_input(stream, bytes, sizeof bytes) != sizeof bytes) {
            report_error("Read error (RGBTRIPLE)");
        }
        const RGBTRIPLE entry{bytes[0], bytes[1], bytes[2]};
        if (view_options.show_info != 0) {
            list_triple_entry(entry, index);
        }
        return {entry.rgbtBlue, entry.rgbtGreen, entry.rgbtRed};
    }
    uint8_t bytes[4];
    if (read_input(stream, bytes, sizeof bytes) != sizeof bytes) {
        report_error("Read error (RGBQUAD)");
    }
    const RGBQUAD entry{bytes[0], bytes[1], bytes[2], bytes[3]};
    if (view_options.show_info != 0) {
        list_quad_entry(entry, index);
    }
    return {entry.rgbBlue, entry.rgbGreen, entry.rgbRed};
}

}  // namespace

void read_color_table(InputFile* stream, BitmapLayout& layout)
{
    if (layout.color_count == 0 && layout.bit_count == 24) {
        if (view_options.show_info != 0) {
            write_output("* FULL COLOR *");
        }
    } else {
        if (layout.color_count == 0) {
            layout.color_count = colors_of_bit_count(layout.bit_count);
        }
        const int16_t entries = cut16(layout.color_count);
        for (int16_t index = 0; index < entries; ++index) {
            const ColorEntry entry = read_entry(stream, layout.header_size, index);
            // Entries past the table's room are read and listed, not kept;
            // the palette chart refuses such a count later on its own.
            if (index < COLOR_TABLE_SIZE) {
                color_table[index] = entry;
            }
        }
    }
    if (view_options.show_info != 0) {
        write_output("\n\n");
    }
}
