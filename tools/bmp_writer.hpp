// Builds BMP files in memory, for the bundled samples and the tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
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
    std::optional<std::uint32_t> off_bits = {};  // default: right after the palette
    std::optional<std::uint32_t> file_size = {}; // default: the real size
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
