#include "bitmap/pixel_format.hpp"

#include "driver/exits.hpp"

namespace {

constexpr size_t BIT_FIELDS_SIZE = 12;

bool fits_bit_count(uint32_t compression, uint16_t bit_count)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return true;
    case COMPRESSION_RLE8:
        return bit_count == 8;
    case COMPRESSION_RLE4:
        return bit_count == 4;
    case COMPRESSION_BIT_FIELDS:
        return bit_count == 16 || bit_count == 32;
    default:
        return false;
    }
}

// "Unsupported compression (N)" for a value no file format has, else
// with what does not fit: the bit count, or what is said.
[[noreturn]] void report_compression(const BitmapLayout& layout, const char* what)
{
    char message[96];
    const auto compression = static_cast<unsigned long>(layout.compression);
    if (what != nullptr) {
        format_text(message, sizeof message, "Unsupported compression (%lu with %s)", compression, what);
    } else if (layout.compression > COMPRESSION_BIT_FIELDS) {
        format_text(message, sizeof message, "Unsupported compression (%lu)", compression);
    } else {
        format_text(message,
                    sizeof message,
                    "Unsupported compression (%lu with %u bits)",
                    compression,
                    static_cast<unsigned>(layout.bit_count));
    }
    report_error(message);
}

// One run of set bits, inside the pixel's own bits.
bool is_channel_mask(uint32_t mask, uint16_t bit_count)
{
    if (mask == 0 || (bit_count < 32 && mask >> bit_count != 0)) {
        return false;
    }
    const uint32_t low = mask >> __builtin_ctz(mask);
    return (low & (low + 1)) == 0;
}

void read_bit_fields(InputFile* stream, BitmapLayout& layout)
{
    // Files that say bit fields but put their pixels right behind the
    // header have no masks: which channel is where would be a guess.
    if (layout.bits_offset < FILE_HEADER_SIZE + INFO_HEADER_SIZE + BIT_FIELDS_SIZE) {
        report_compression(layout, "no bit fields before the pixel data");
    }
    uint8_t bytes[BIT_FIELDS_SIZE];
    if (read_input(stream, bytes, sizeof bytes) != sizeof bytes) {
        report_error("Read error (BITFIELDS)");
    }
    layout.red_mask = read_le32(bytes);
    layout.green_mask = read_le32(bytes + 4);
    layout.blue_mask = read_le32(bytes + 8);
    const bool apart = (layout.red_mask & layout.green_mask) == 0 && (layout.red_mask & layout.blue_mask) == 0 &&
                       (layout.green_mask & layout.blue_mask) == 0;
    if (!apart || !is_channel_mask(layout.red_mask, layout.bit_count) ||
        !is_channel_mask(layout.green_mask, layout.bit_count) || !is_channel_mask(layout.blue_mask, layout.bit_count)) {
        char message[96];
        format_text(message,
                    sizeof message,
                    "Unsupported bit fields (red %08lX, green %08lX, blue %08lX)",
                    static_cast<unsigned long>(layout.red_mask),
                    static_cast<unsigned long>(layout.green_mask),
                    static_cast<unsigned long>(layout.blue_mask));
        report_error(message);
    }
}

}  // namespace

void read_pixel_format(InputFile* stream, BitmapLayout& layout)
{
    if (!fits_bit_count(layout.compression, layout.bit_count)) {
        report_compression(layout, nullptr);
    }
    // Run-length rows can only go up the picture: a delta moves up.
    if (is_run_length(layout) && layout.top_down != 0) {
        report_compression(layout, "top-down rows");
    }
    if (layout.compression == COMPRESSION_BIT_FIELDS) {
        read_bit_fields(stream, layout);
    } else if (layout.bit_count == 16) {
        layout.red_mask = 0x7C00;
        layout.green_mask = 0x03E0;
        layout.blue_mask = 0x001F;
    } else if (layout.bit_count == 32) {
        layout.red_mask = 0x00FF0000;
        layout.green_mask = 0x0000FF00;
        layout.blue_mask = 0x000000FF;
    }
}
