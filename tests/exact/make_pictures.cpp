// make_exact_pictures DIR: small pictures whose rows reach past what the
// screen shows, for tests/exact/runs.sh to draw with every option and to
// cut short at many points.
//   tall24.bmp    3 x 450, 24 bits, bottom-up: a row of 9 bytes and 3 of padding
//   down24.bmp    the same top-down
//   tall8.bmp     6 x 430, 8 bits, a colour table of 16
//   tall1.bmp     17 x 410, 1 bit
//   rle8.bmp      7 x 440, RLE8 with runs, absolute runs and deltas
//   rle4.bmp      9 x 420, RLE4 with runs, absolute runs and deltas
#include "tools/bmp_writer.hpp"

#include <cstdio>
#include <string>

namespace {

using Rows = std::vector<std::vector<std::uint8_t>>;

std::uint8_t byte_of(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

void add_palette(BmpImage& image, int entries)
{
    for (int i = 0; i < entries; ++i) {
        image.palette.push_back({byte_of(i * 13), byte_of(255 - i * 5), byte_of(i * 29), 0});
    }
}

Rows patterned_rows(int length, int height)
{
    Rows rows;
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row;
        for (int i = 0; i < length; ++i) {
            row.push_back(byte_of(i * 7 + y * 3 + 1));
        }
        rows.push_back(row);
    }
    return rows;
}

// A run-length stream of height rows, each of its own kind by turns: an
// encoded run and an absolute one, a delta across the row, a row left
// short by its end of line, and every so often a delta some rows up.
std::vector<std::uint8_t> run_length_stream(int width, int height, int bits)
{
    std::vector<std::uint8_t> out;
    int y = 0;
    while (y < height) {
        const int kind = y % 7;
        const std::uint8_t value = byte_of(bits == 4 ? (y % 16) * 17 + 1 : y + 3);
        if (kind == 0 || kind == 3) {
            out.insert(out.end(), {byte_of(width), value, 0, 0});
        } else if (kind == 1 || kind == 4) {
            const int absolute = 4;  // pixels: 4 bytes at 8 bits, 2 at 4
            out.insert(out.end(), {0, byte_of(absolute)});
            for (int i = 0; i < (bits == 4 ? 2 : 4); ++i) {
                out.push_back(byte_of(value + i * 9));
            }
            out.insert(out.end(), {byte_of(width - absolute), byte_of(value ^ 0x55), 0, 0});
        } else if (kind == 2) {
            out.insert(out.end(), {2, value, 0, 2, 3, 0, 1, value, 0, 0});
        } else if (kind == 5) {
            out.insert(out.end(), {3, value, 0, 0});
        } else if (y % 3 == 0) {
            // Three rows up, the next one starting at column 1.
            out.insert(out.end(), {1, value, 0, 2, 0, 3});
            y += 3;
            continue;
        } else {
            out.insert(out.end(), {byte_of(width), value, 0, 0});
        }
        ++y;
    }
    out.insert(out.end(), {0, 1});
    return out;
}

bool write(const std::string& path, const BmpImage& image)
{
    const std::vector<std::uint8_t> bytes = encode_bmp(image);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_exact_pictures DIR\n", stderr);
        return 2;
    }
    const std::string directory = std::string(argv[1]) + "/";
    BmpImage tall{.width = 3, .height = 450, .bit_count = 24};
    tall.rows = patterned_rows(9, 450);
    BmpImage down = tall;
    down.height = -450;
    BmpImage tall8{.width = 6, .height = 430, .bit_count = 8};
    add_palette(tall8, 16);
    tall8.rows = patterned_rows(6, 430);
    for (auto& row : tall8.rows) {
        for (auto& index : row) {
            index &= 0x0F;
        }
    }
    BmpImage tall1{.width = 17, .height = 410, .bit_count = 1};
    add_palette(tall1, 2);
    tall1.rows = patterned_rows(3, 410);
    BmpImage rle8{.width = 7, .height = 440, .bit_count = 8, .compression = 1};
    add_palette(rle8, 256);
    rle8.pixel_data = run_length_stream(7, 440, 8);
    BmpImage rle4{.width = 9, .height = 420, .bit_count = 4, .compression = 2};
    add_palette(rle4, 16);
    rle4.pixel_data = run_length_stream(9, 420, 4);
    const bool made = write(directory + "tall24.bmp", tall) && write(directory + "down24.bmp", down) &&
                      write(directory + "tall8.bmp", tall8) && write(directory + "tall1.bmp", tall1) &&
                      write(directory + "rle8.bmp", rle8) && write(directory + "rle4.bmp", rle4);
    if (!made) {
        std::fputs("make_exact_pictures: cannot write the pictures\n", stderr);
        return 1;
    }
    return 0;
}
