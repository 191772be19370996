// Builds BMP files in memory, for the bundled samples and the tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct BmpImage {
    std::uint32_t header_size = 40;  // 40 (Windows) or 12 (OS/2 core)
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bit_count = 24;
    std::uint16_t planes = 1;
    std::uint32_t compression = 0;
    std::uint32_t size_image = 0;
    std::uint32_t colors_used = 0;
    std::uint32_t colors_important = 0;
    std::int32_t x_pels_per_meter = 0;
    std::int32_t y_pels_per_meter = 0;
    // Blue, green, red, reserved; a core header writes the first three.
    std::vector<std::array<std::uint8_t, 4>> palette = {};
    // Pixel bytes of each row in file order, without padding: each row is
    // padded to a multiple of 4 bytes.
    std::vector<std::vector<std::uint8_t>> rows = {};
    // Or the pixel data as it stands (a run-length stream), unpadded.
    std::optional<std::vector<std::uint8_t>> pixel_data = {};
    // Channel masks written right behind the information header, before
    // the colour table: red, green, blue.
    std::vector<std::uint32_t> bit_fields = {};
    std::optional<std::uint32_t> off_bits = {};   // default: right after the palette
    std::optional<std::uint32_t> file_size = {};  // default: the real size
};

inline void put_le16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

inline std::vector<std::uint8_t> encode_bmp(const BmpImage& image)
{
    const std::size_t entry_size = image.header_size == 12 ? 3 : 4;
    const std::size_t headers = 14 + image.header_size;
    const std::uint32_t default_offset =
        static_cast<std::uint32_t>(headers + 4 * image.bit_fields.size() + image.palette.size() * entry_size);
    std::vector<std::uint8_t> body = image.pixel_data.value_or(std::vector<std::uint8_t>{});
    for (const auto& row : image.rows) {
        body.insert(body.end(), row.begin(), row.end());
        while (body.size() % 4 != 0) {
            body.push_back(0);
        }
    }
    const std::uint32_t offset = image.off_bits.value_or(default_offset);

    std::vector<std::uint8_t> out{'B', 'M'};
    put_le32(out, image.file_size.value_or(static_cast<std::uint32_t>(default_offset + body.size())));
    put_le16(out, 0);
    put_le16(out, 0);
    put_le32(out, offset);
    if (image.header_size == 12) {
        put_le32(out, 12);
        put_le16(out, static_cast<std::uint32_t>(image.width));
        put_le16(out, static_cast<std::uint32_t>(image.height));
        put_le16(out, image.planes);
        put_le16(out, image.bit_count);
    } else {
        put_le32(out, image.header_size);
        put_le32(out, static_cast<std::uint32_t>(image.width));
        put_le32(out, static_cast<std::uint32_t>(image.height));
        put_le16(out, image.planes);
        put_le16(out, image.bit_count);
        put_le32(out, image.compression);
        put_le32(out, image.size_image);
        put_le32(out, static_cast<std::uint32_t>(image.x_pels_per_meter));
        put_le32(out, static_cast<std::uint32_t>(image.y_pels_per_meter));
        put_le32(out, image.colors_used);
        put_le32(out, image.colors_important);
    }
    for (const std::uint32_t mask : image.bit_fields) {
        put_le32(out, mask);
    }
    for (const auto& entry : image.palette) {
        out.insert(out.end(), entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(entry_size));
    }
    // Anything between the table and the pixel data is a gap of zeros.
    while (out.size() < offset && out.size() < default_offset + 65536u) {
        out.push_back(0);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Rows of one byte a pixel (file order, bottom row first) as an RLE8
// stream, as common encoders write it: a run of two or more equal pixels
// encoded, the rest in absolute runs of 3 to 255 (shorter ones encoded
// pixel by pixel), an end of line after each row and an end of bitmap.
inline std::vector<std::uint8_t> encode_rle8(const std::vector<std::vector<std::uint8_t>>& rows)
{
    std::vector<std::uint8_t> out;
    for (const auto& row : rows) {
        std::size_t x = 0;
        while (x < row.size()) {
            std::size_t same = 1;
            while (x + same < row.size() && same < 255 && row[x + same] == row[x]) {
                ++same;
            }
            if (same >= 2) {
                out.insert(out.end(), {static_cast<std::uint8_t>(same), row[x]});
                x += same;
                continue;
            }
            // Absolute up to the next pair of equal pixels.
            std::size_t length = 1;
            while (x + length < row.size() && length < 255 &&
                   !(x + length + 1 < row.size() && row[x + length] == row[x + length + 1])) {
                ++length;
            }
            if (length < 3) {
                for (std::size_t i = 0; i < length; ++i) {
                    out.insert(out.end(), {1, row[x + i]});
                }
            } else {
                out.insert(out.end(), {0, static_cast<std::uint8_t>(length)});
                out.insert(out.end(),
                           row.begin() + static_cast<std::ptrdiff_t>(x),
                           row.begin() + static_cast<std::ptrdiff_t>(x + length));
                if (length % 2 != 0) {
                    out.push_back(0);
                }
            }
            x += length;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}
