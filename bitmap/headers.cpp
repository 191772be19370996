#include "bitmap/headers.hpp"

#include "bitmap/listing.hpp"
#include "board/system.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"

namespace {

// Takes the fields of one record in the order the file holds them,
// little-endian, and never reads past the record's end: each record's
// fields are read whatever the bytes, so the parsers run at compile time
// below, and a field list longer than its record fails the build there.
class RecordReader {
public:
    template <size_t Size>
    constexpr explicit RecordReader(const uint8_t (&bytes)[Size]) : bytes_(bytes), size_(Size)
    {
    }
    constexpr uint8_t byte() { return *take(1); }
    constexpr uint16_t le16() { return read_le16(take(2)); }
    constexpr uint32_t le32() { return read_le32(take(4)); }
    constexpr int32_t signed_le32() { return static_cast<int32_t>(le32()); }

private:
    constexpr const uint8_t* take(size_t count)
    {
        if (count > size_ - at_) {
            __builtin_unreachable();  // not a constant expression: the build fails
        }
        at_ += count;
        return bytes_ + at_ - count;
    }
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

template <size_t Size>
bool read_record(InputFile* stream, uint8_t (&bytes)[Size])
{
    return read_input(stream, bytes, Size) == Size;
}

constexpr BITMAPFILEHEADER parse_file_header(const uint8_t (&bytes)[FILE_HEADER_SIZE])
{
    RecordReader record(bytes);
    BITMAPFILEHEADER header{};
    header.bfType[0] = record.byte();
    header.bfType[1] = record.byte();
    header.bfSize = record.le32();
    header.bfReserved1 = record.le16();
    header.bfReserved2 = record.le16();
    header.bfOffBits = record.le32();
    return header;
}

constexpr BITMAPINFOHEADER parse_info_header(const uint8_t (&bytes)[INFO_HEADER_SIZE])
{
    RecordReader record(bytes);
    BITMAPINFOHEADER header{};
    header.biSize = record.le32();
    header.biWidth = record.signed_le32();
    header.biHeight = record.signed_le32();
    header.biPlanes = record.le16();
    header.biBitCount = record.le16();
    header.biCompression = record.le32();
    header.biSizeImage = record.le32();
    header.biXpelsPerMeter = record.signed_le32();
    header.biYpelsPerMeter = record.signed_le32();
    header.biClrUsed = record.le32();
    header.biClrImportant = record.le32();
    return header;
}

constexpr BITMAPCOREHEADER parse_core_header(const uint8_t (&bytes)[CORE_HEADER_SIZE])
{
    RecordReader record(bytes);
    BITMAPCOREHEADER header{};
    header.bcSize = record.le32();
    header.bcWidth = record.le16();
    header.bcHeight = record.le16();
    header.bcPlanes = record.le16();
    header.bcbitCount = record.le16();
    return header;
}

constexpr uint8_t NO_FILE_HEADER[FILE_HEADER_SIZE] = {};
constexpr uint8_t NO_INFO_HEADER[INFO_HEADER_SIZE] = {};
constexpr uint8_t NO_CORE_HEADER[CORE_HEADER_SIZE] = {};
static_assert(parse_file_header(NO_FILE_HEADER).bfOffBits == 0);
static_assert(parse_info_header(NO_INFO_HEADER).biClrImportant == 0);
static_assert(parse_core_header(NO_CORE_HEADER).bcbitCount == 0);

// The 40-byte Windows header.
void read_info_header(InputFile* stream, BitmapLayout& layout)
{
    uint8_t bytes[INFO_HEADER_SIZE];
    if (!read_record(stream, bytes)) {
        report_error("Read error (BITMAPINFOHEADER)");
    }
    const BITMAPINFOHEADER header = parse_info_header(bytes);
    if (view_options.show_info != 0) {
        list_info_header(header);
        write_output("\n");
    }
    layout.width = cut16(header.biWidth);
    layout.height = cut16(header.biHeight);
    layout.height_field = header.biHeight;
    // The sign of the field itself says the order: a bottom-up file of
    // 40000 rows has a negative height once cut to 16 bits.
    layout.top_down = header.biHeight < 0 ? 1 : 0;
    layout.bit_count = header.biBitCount;
    layout.color_count = header.biClrUsed;
    layout.compression = header.biCompression;
}

// The 12-byte OS/2 header, which has no colour count.
void read_core_header(InputFile* stream, BitmapLayout& layout)
{
    uint8_t bytes[CORE_HEADER_SIZE];
    if (!read_record(stream, bytes)) {
        report_error("Read error (BITMAPCOREHEADER)");
    }
    const BITMAPCOREHEADER header = parse_core_header(bytes);
    if (view_options.show_info != 0) {
        list_core_header(header);
        write_output("\n");
    }
    layout.width = cut16(header.bcWidth);
    layout.height = cut16(header.bcHeight);
    layout.height_field = header.bcHeight;
    layout.bit_count = header.bcbitCount;
    layout.color_count = 0;
}

}  // namespace

void read_bitmap_headers(InputFile* stream, BitmapLayout& layout)
{
    uint8_t file_bytes[FILE_HEADER_SIZE];
    if (!read_record(stream, file_bytes)) {
        report_error("Read error (BITMAPFILEHEADER)");
    }
    const BITMAPFILEHEADER file_header = parse_file_header(file_bytes);
    if (file_header.bfType[0] != 'B' || file_header.bfType[1] != 'M') {
        // Deliberate: this one failure closes the stream itself before its
        // exit; no other path does (the fuzz target checks it is once).
        close_input(stream);
        report_error("Not BMP format");
    }
    if (view_options.show_info != 0) {
        list_file_header(file_header);
    }

    uint8_t size_bytes[4];
    if (!read_record(stream, size_bytes)) {
        report_error("Read error (BITMAPHEADER[0])");
    }
    layout.header_size = read_le32(size_bytes);
    if (!seek_input(stream, -4, SeekFrom::current)) {
        report_error("Random access seek error (BITMAPHEADER)");
    }

    if (layout.header_size == INFO_HEADER_SIZE) {
        read_info_header(stream, layout);
    } else if (layout.header_size == CORE_HEADER_SIZE) {
        read_core_header(stream, layout);
    } else {
        print_error("infoheader size: %lu\n", static_cast<unsigned long>(layout.header_size));
        report_error("Bad info. header");
    }

    layout.bits_offset = file_header.bfOffBits;
    // Every later step divides by the bit count or by what comes of it.
    if (layout.bit_count == 0) {
        report_error("Bad bit count (0)");
    }
    layout.bytes_per_unit = cut16(layout.bit_count >> 3);
    if (layout.bytes_per_unit == 0) {
        layout.bytes_per_unit = 1;
    }
    layout.pixels_per_byte = cut16(8u / layout.bit_count);
    if (layout.pixels_per_byte == 0) {
        layout.pixels_per_byte = 1;
    }
}
