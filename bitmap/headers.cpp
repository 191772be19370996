#include "bitmap/headers.hpp"

#include "bitmap/listing.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"

namespace {

BITMAPFILEHEADER parse_file_header(const std::uint8_t (&bytes)[FILE_HEADER_SIZE])
{
    BITMAPFILEHEADER header{};
    header.bfType[0] = bytes[0];
    header.bfType[1] = bytes[1];
    header.bfSize = read_le32(bytes + 2);
    header.bfReserved1 = read_le16(bytes + 6);
    header.bfReserved2 = read_le16(bytes + 8);
    header.bfOffBits = read_le32(bytes + 10);
    return header;
}

BITMAPINFOHEADER parse_info_header(const std::uint8_t (&bytes)[INFO_HEADER_SIZE])
{
    BITMAPINFOHEADER header{};
    header.biSize = read_le32(bytes + 0);
    header.biWidth = static_cast<std::int32_t>(read_le32(bytes + 4));
    header.biHeight = static_cast<std::int32_t>(read_le32(bytes + 8));
    header.biPlanes = read_le16(bytes + 12);
    header.biBitCount = read_le16(bytes + 14);
    header.biCompression = read_le32(bytes + 16);
    header.biSizeImage = read_le32(bytes + 20);
    header.biXpelsPerMeter = static_cast<std::int32_t>(read_le32(bytes + 24));
    header.biYpelsPerMeter = static_cast<std::int32_t>(read_le32(bytes + 28));
    header.biClrUsed = read_le32(bytes + 32);
    header.biClrImportant = read_le32(bytes + 36);
    return header;
}

BITMAPCOREHEADER parse_core_header(const std::uint8_t (&bytes)[CORE_HEADER_SIZE])
{
    BITMAPCOREHEADER header{};
    header.bcSize = read_le32(bytes + 0);
    header.bcWidth = read_le16(bytes + 4);
    header.bcHeight = read_le16(bytes + 6);
    header.bcPlanes = read_le16(bytes + 8);
    header.bcbitCount = read_le16(bytes + 10);
    return header;
}

template <std::size_t Size>
bool read_record(std::FILE* stream, std::uint8_t (&bytes)[Size])
{
    return std::fread(bytes, 1, Size, stream) == Size;
}

// The low 16 bits of a 32-bit field, taken as a signed number.
std::int16_t low_16_signed(std::int32_t value) { return static_cast<std::int16_t>(value & 0xFFFF); }

} // namespace

void read_bitmap_headers(std::FILE* stream, BitmapLayout& layout)
{
    std::uint8_t file_bytes[FILE_HEADER_SIZE];
    if (!read_record(stream, file_bytes)) {
        report_error("Read error (BITMAPFILEHEADER)");
    }
    const BITMAPFILEHEADER file_header = parse_file_header(file_bytes);
    if (file_header.bfType[0] != 'B' || file_header.bfType[1] != 'M') {
        std::fclose(stream);
        report_error("Not BMP format");
    }
    if (view_options.show_info != 0) {
        list_file_header(file_header);
    }

    std::uint8_t size_bytes[4];
    if (!read_record(stream, size_bytes)) {
        report_error("Read error (BITMAPHEADER[0])");
    }
    layout.header_size = read_le32(size_bytes);
    if (std::fseek(stream, -4, SEEK_CUR) != 0) {
        report_error("Random access seek error (BITMAPHEADER)");
    }

    if (layout.header_size == INFO_HEADER_SIZE) {
        std::uint8_t info_bytes[INFO_HEADER_SIZE];
        if (!read_record(stream, info_bytes)) {
            report_error("Read error (BITMAPINFOHEADER)");
        }
        const BITMAPINFOHEADER info_header = parse_info_header(info_bytes);
        if (view_options.show_info != 0) {
            list_info_header(info_header);
            std::fputs("\n", stdout);
        }
        layout.width = low_16_signed(info_header.biWidth);
        layout.height = low_16_signed(info_header.biHeight);
        // The sign of the field itself says the order: a bottom-up file of
        // 40000 rows has a negative height once cut to 16 bits.
        layout.top_down = info_header.biHeight < 0 ? 1 : 0;
        layout.bit_count = info_header.biBitCount;
        layout.color_count = info_header.biClrUsed;
    } else if (layout.header_size == CORE_HEADER_SIZE) {
        std::uint8_t core_bytes[CORE_HEADER_SIZE];
        if (!read_record(stream, core_bytes)) {
            report_error("Read error (BITMAPCOREHEADER)");
        }
        const BITMAPCOREHEADER core_header = parse_core_header(core_bytes);
        if (view_options.show_info != 0) {
            list_core_header(core_header);
            std::fputs("\n", stdout);
        }
        layout.width = static_cast<std::int16_t>(core_header.bcWidth);
        layout.height = static_cast<std::int16_t>(core_header.bcHeight);
        layout.bit_count = core_header.bcbitCount;
        layout.color_count = 0;
    } else {
        std::fprintf(stderr, "infoheader size: %lu\n", static_cast<unsigned long>(layout.header_size));
        report_error("Bad info. header");
    }

    layout.bits_offset = file_header.bfOffBits;
    // Every later step divides by the bit count or by what comes of it.
    if (layout.bit_count == 0) {
        report_error("Bad bit count (0)");
    }
    layout.bytes_per_unit = static_cast<std::int16_t>(layout.bit_count >> 3);
    if (layout.bytes_per_unit == 0) {
        layout.bytes_per_unit = 1;
    }
    layout.pixels_per_byte = static_cast<std::int16_t>(8u / layout.bit_count);
    if (layout.pixels_per_byte == 0) {
        layout.pixels_per_byte = 1;
    }
}
