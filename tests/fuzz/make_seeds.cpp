// make_seeds DIR: a seed corpus of small valid and broken files, each
// behind the two option bytes of the fuzz target.
#include "tools/bmp_writer.hpp"

#include <cstdio>
#include <string>

namespace {

int written = 0;

void save(const std::string& directory, std::uint8_t first, std::uint8_t second, std::vector<std::uint8_t> bytes)
{
    bytes.insert(bytes.begin(), {first, second});
    const std::string path = directory + "/seed-" + std::to_string(written++);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

BmpImage small(std::uint16_t bit_count, int width, int height, std::uint32_t header_size = 40)
{
    BmpImage image;
    image.header_size = header_size;
    image.width = width;
    image.height = height;
    image.bit_count = bit_count;
    const int colours = bit_count <= 8 ? 1 << bit_count : 0;
    for (int i = 0; i < colours; ++i) {
        image.palette.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13),
                                 static_cast<std::uint8_t>(i * 31), 0});
    }
    const int row_bytes = (width * bit_count + 7) / 8;
    for (int y = 0; y < (height < 0 ? -height : height); ++y) {
        std::vector<std::uint8_t> row;
        for (int i = 0; i < row_bytes; ++i) {
            row.push_back(static_cast<std::uint8_t>(i * 37 + y * 11));
        }
        image.rows.push_back(row);
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_seeds DIR\n", stderr);
        return 2;
    }
    const std::string directory = argv[1];
    const std::uint8_t option_sets[][2] = {{0, 99}, {1, 49}, {4 | 2 << 3, 99}, {3 | 1 << 3, 32}, {0x20 | 0x40, 250},
                                           {0x80 | 2, 99}};
    const BmpImage pictures[] = {
        small(1, 10, 3),  small(2, 7, 2),  small(4, 5, 3),   small(8, 3, 3),  small(24, 3, 2), small(16, 3, 2),
        small(32, 2, 2),  small(8, 4, -3), small(24, 2, -2), small(8, 5, 3, 12), small(1, 9, 2, 12),
        small(24, 3, 3, 12),
    };
    for (const auto& options : option_sets) {
        for (const BmpImage& picture : pictures) {
            const std::vector<std::uint8_t> bytes = encode_bmp(picture);
            save(directory, options[0], options[1], bytes);
        }
    }
    // Broken ones: cut at the boundaries, odd header sizes and counts.
    const std::vector<std::uint8_t> whole = encode_bmp(small(8, 3, 3));
    for (std::size_t cut : {0, 13, 14, 17, 30, 53, 54, 60, 1078, 1081, 1083}) {
        save(directory, 2 << 3, 99, std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)));
    }
    BmpImage odd = small(8, 3, 3);
    odd.colors_used = 300;
    save(directory, 0x80, 99, encode_bmp(odd));
    odd.colors_used = 0x8000;
    save(directory, 0, 99, encode_bmp(odd));
    odd = small(8, 3, 3);
    odd.header_size = 108;
    save(directory, 0, 99, encode_bmp(odd));
    odd = small(3, 4, 2);
    save(directory, 0, 99, encode_bmp(odd));
    odd = small(24, 1365, 1);
    save(directory, 2 << 3, 99, encode_bmp(odd));
    return 0;
}
