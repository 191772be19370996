// make_bench_pictures DIR [NAME...]: the pictures scripts/bench times kelvo
// on, and the speed tests count its instructions on.
//   tiny.bmp     1 x 1, 24 bits: the start-up and the two clears
//   p24.bmp      640 x 400, 24 bits: the whole screen
//   t8.bmp       64 x 64, 8 bits: tiled over the screen with -t
//   tall24.bmp   1365 x 4000, 24 bits (16 MB): 640 x 400 of it visible
//   huge24.bmp   1365 x 32767, 24 bits (134 MB): reading dominates
//   p8.bmp       640 x 400, 8 bits, in runs of four and absolute stretches
//   rle8.bmp     the same rows as an RLE8 stream
//   p16.bmp      640 x 400, 16 bits in 5-6-5 bit fields
//   p32.bmp      640 x 400, 32 bits in bit fields, the top byte unused
#include "tools/bmp_writer.hpp"

#include <cstdio>
#include <iterator>
#include <string>

namespace {

// The 8-bit pictures' colour table: every entry a colour of its own.
void add_palette(BmpImage& image)
{
    for (int i = 0; i < 256; ++i) {
        image.palette.push_back(
            {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7), 0});
    }
}

// Writes the picture row by row, so that the largest never sits in memory.
bool write_picture(const std::string& path, int width, int height, std::uint16_t bit_count)
{
    BmpImage image{.width = width, .height = height, .bit_count = bit_count};
    if (bit_count == 8) {
        add_palette(image);
    }
    if (bit_count == 16 || bit_count == 32) {
        image.compression = 3;  // bit fields: red, green, blue
        image.bit_fields = bit_count == 16 ? std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F}
                                           : std::vector<std::uint32_t>{0xFF0000, 0xFF00, 0xFF};
    }
    const int row_length = (width * bit_count / 8 + 3) / 4 * 4;
    image.file_size =
        static_cast<std::uint32_t>(14 + 40 + image.bit_fields.size() * 4 + image.palette.size() * 4 +
                                   static_cast<std::size_t>(row_length) * static_cast<std::size_t>(height));
    const std::vector<std::uint8_t> headers = encode_bmp(image);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = std::fwrite(headers.data(), 1, headers.size(), file) == headers.size();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(row_length));
    for (int y = 0; y < height && written; ++y) {
        for (int i = 0; i < row_length; ++i) {
            row[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 3 + y * 5);
        }
        written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    return std::fclose(file) == 0 && written;
}

// A screen of 8-bit rows as photographs saved in 256 colours have them:
// runs of one colour and stretches where every pixel differs, whole or as
// an RLE8 stream.
bool write_screen_of_runs(const std::string& path, bool run_length)
{
    BmpImage image{.width = 640, .height = 400, .bit_count = 8};
    add_palette(image);
    for (int y = 0; y < 400; ++y) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < 640; ++x) {
            row.push_back(static_cast<std::uint8_t>(x % 64 < 32 ? x / 4 + y : x * 3 + y * 5));
        }
        image.rows.push_back(row);
    }
    if (run_length) {
        image.compression = 1;
        image.pixel_data = encode_rle8(image.rows);
        image.rows.clear();
    }
    const std::vector<std::uint8_t> bytes = encode_bmp(image);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

struct Picture {
    const char* name;
    int width;
    int height;
    std::uint16_t bit_count;
    int runs = 0;  // 1: the screen of runs, 2: the same as RLE8
};

constexpr Picture PICTURES[] = {
    {"tiny.bmp", 1, 1, 24},
    {"p24.bmp", 640, 400, 24},
    {"t8.bmp", 64, 64, 8},
    {"tall24.bmp", 1365, 4000, 24},
    {"huge24.bmp", 1365, 32767, 24},
    {"p8.bmp", 640, 400, 8, 1},
    {"rle8.bmp", 640, 400, 8, 2},
    {"p16.bmp", 640, 400, 16},
    {"p32.bmp", 640, 400, 32},
};

}  // namespace

// make_bench_pictures DIR [NAME...]: every picture, or those named.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: make_bench_pictures DIR [NAME...]\n", stderr);
        return 2;
    }
    const std::string directory = argv[1];
    int made = 0;
    for (const Picture& picture : PICTURES) {
        bool wanted = argc == 2;
        for (int i = 2; i < argc; ++i) {
            wanted = wanted || std::string(argv[i]) == picture.name;
        }
        if (wanted) {
            const std::string path = directory + "/" + picture.name;
            if (!(picture.runs != 0 ? write_screen_of_runs(path, picture.runs == 2)
                                    : write_picture(path, picture.width, picture.height, picture.bit_count))) {
                std::fprintf(stderr, "make_bench_pictures: cannot write %s\n", picture.name);
                return 1;
            }
            ++made;
        }
    }
    if (made != (argc == 2 ? static_cast<int>(std::size(PICTURES)) : argc - 2)) {
        std::fputs("make_bench_pictures: no such picture\n", stderr);
        return 2;
    }
    return 0;
}
