// make_samples DIR: writes the bundled sample pictures into DIR.
#include "tools/bmp_writer.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Draws five fixed pictures in memory and writes each as a BMP file into the directory given on
// the command line. Each drawing function fills its own BmpImage with a size, a bit depth, a
// palette below 24 bits, and rows of already packed bytes, which save then encodes and writes.
// Rows are built in file order, and each one's length is a multiple of four, BMP's row alignment.
bool save(const std::string& path, const BmpImage& image)
{
    const std::vector<std::uint8_t> bytes = encode_bmp(image);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; it also flushes, so
    // a full disk may show only here.
    return std::fclose(file) == 0 && written;
}

std::uint8_t clamp_byte(double value) { return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// A 320 x 200 colour wheel on a dark gradient: direct colour, 24 bits.
BmpImage color_wheel()
{
    BmpImage image;
    image.width = 320;
    image.height = 200;
    image.bit_count = 24;
    const double pi = std::acos(-1.0);
    for (int file_row = 0; file_row < image.height; ++file_row) {
        // File row 0 is the picture's bottom line, so y, counted from the top, starts at 199.
        const int y = image.height - 1 - file_row;
        std::vector<std::uint8_t> row;
        for (int x = 0; x < image.width; ++x) {
            const double dx = x - 160.0;
            const double dy = y - 100.0;
            const double radius = std::sqrt(dx * dx + dy * dy);
            double red = x * 0.2;
            double green = y * 0.2;
            double blue = 40.0;
            if (radius < 90.0) {
                const double angle = std::atan2(dy, dx);
                const double light = 255.0 * (0.35 + 0.65 * radius / 90.0);
                // Three cosines a third of a turn apart: at angle 0 red has the full light, green
                // and blue a quarter.
                red = light * (0.5 + 0.5 * std::cos(angle));
                green = light * (0.5 + 0.5 * std::cos(angle - 2.0 * pi / 3.0));
                blue = light * (0.5 + 0.5 * std::cos(angle + 2.0 * pi / 3.0));
            }
            row.push_back(clamp_byte(blue));
            row.push_back(clamp_byte(green));
            row.push_back(clamp_byte(red));
        }
        image.rows.push_back(row);
    }
    return image;
}

// 256 x 160, 8 bits: a ramp through a 256-entry palette, in bands.
BmpImage palette_ramp()
{
    BmpImage image;
    image.width = 256;
    image.height = 160;
    image.bit_count = 8;
    for (int index = 0; index < 256; ++index) {
        // Entries go blue, green, red, zero. Red reaches 254 at index 127, then falls from 255 at
        // 128 to 1 at 255, so it fits a byte.
        image.palette.push_back({static_cast<std::uint8_t>(255 - index),
                                 static_cast<std::uint8_t>(index),
                                 static_cast<std::uint8_t>(index < 128 ? index * 2 : 511 - index * 2),
                                 0});
    }
    for (int file_row = 0; file_row < image.height; ++file_row) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < image.width; ++x) {
            // Each band of 20 rows starts 32 entries further on, and the mask wraps the sum: row
            // 45, x 250 gives 250 + 64 = 314, stored as 58.
            row.push_back(static_cast<std::uint8_t>((x + file_row / 20 * 32) & 0xFF));
        }
        image.rows.push_back(row);
    }
    return image;
}

// 160 x 100, 4 bits: sixteen colour bars.
BmpImage color_bars()
{
    BmpImage image;
    image.width = 160;
    image.height = 100;
    image.bit_count = 4;
    for (int index = 0; index < 16; ++index) {
        // Bit 3 picks the strength, bits 0 to 2 switch blue, green and red: 12 is full red, 4 half
        // red, and 8 is black like 0.
        const std::uint8_t high = index & 8 ? 255 : 128;
        image.palette.push_back({static_cast<std::uint8_t>(index & 1 ? high : 0),
                                 static_cast<std::uint8_t>(index & 2 ? high : 0),
                                 static_cast<std::uint8_t>(index & 4 ? high : 0),
                                 0});
    }
    for (int file_row = 0; file_row < image.height; ++file_row) {
        std::vector<std::uint8_t> row;
        // One byte holds two pixels, and the even bar width of 10 keeps both in one bar: x 34
        // gives bar 3, byte 0x33.
        for (int x = 0; x < image.width; x += 2) {
            const int bar = x / 10;
            row.push_back(static_cast<std::uint8_t>(bar << 4 | bar));
        }
        image.rows.push_back(row);
    }
    return image;
}

// 128 x 128, 1 bit: a checkerboard of 16-pixel squares, white and navy.
BmpImage checkerboard()
{
    BmpImage image;
    image.width = 128;
    image.height = 128;
    image.bit_count = 1;
    image.palette = {{{128, 0, 0, 0}}, {{255, 255, 255, 0}}};
    for (int file_row = 0; file_row < image.height; ++file_row) {
        std::vector<std::uint8_t> row;
        for (int byte = 0; byte < image.width / 8; ++byte) {
            // A byte is eight pixels, so two bytes span a square; byte 3 in row 20 gives 1 + 1,
            // even, hence white.
            row.push_back((byte / 2 + file_row / 16) % 2 == 0 ? 0xFF : 0x00);
        }
        image.rows.push_back(row);
    }
    return image;
}

// 200 x 120, 8 bits, OS/2 core header: a grey radial glow.
BmpImage core_glow()
{
    BmpImage image;
    image.header_size = 12;
    image.width = 200;
    image.height = 120;
    image.bit_count = 8;
    for (int index = 0; index < 256; ++index) {
        const auto value = static_cast<std::uint8_t>(index);
        image.palette.push_back({value, value, static_cast<std::uint8_t>(index / 2 + 127), 0});
    }
    for (int file_row = 0; file_row < image.height; ++file_row) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < image.width; ++x) {
            const double dx = (x - 100) / 100.0;
            const double dy = (file_row - 60) / 60.0;
            // The centre gives 255; at x 0, row 0 the quotient slightly exceeds 1, and the clamp
            // turns the negative result into 0.
            row.push_back(clamp_byte(255.0 * (1.0 - std::sqrt(dx * dx + dy * dy) / 1.4142)));
        }
        image.rows.push_back(row);
    }
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_samples DIR\n", stderr);
        return 2;
    }
    const std::string directory = argv[1];
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        std::fprintf(stderr, "make_samples: %s: %s\n", directory.c_str(), error.message().c_str());
        return 1;
    }
    // The chain stops at the first failure: later pictures are not drawn, and files already
    // written stay.
    const bool saved = save(directory + "/wheel24.bmp", color_wheel()) &&
                       save(directory + "/ramp8.bmp", palette_ramp()) && save(directory + "/bars4.bmp", color_bars()) &&
                       save(directory + "/checker1.bmp", checkerboard()) &&
                       save(directory + "/glow8os2.bmp", core_glow());
    return saved ? 0 : 1;
}
