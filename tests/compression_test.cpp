// Compressed pictures through kelvo: run-length streams (RLE8, RLE4) and
// bit fields, each checked on the whole board, and the compressions that
// are refused, each with its exact message and status.
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <utility>

namespace {

using Color = std::array<int, 3>;  // red, green, blue

// Entry i: a colour of its own for each index.
Color palette_color(int index) { return {(index * 37 + 11) & 0xFF, 255 - index, (index * 91 + 5) & 0xFF}; }

BmpImage palette_picture(std::uint16_t bits, int width, int height)
{
    BmpImage image{.width = width, .height = height, .bit_count = bits};
    for (int i = 0; i < 1 << bits; ++i) {
        const Color color = palette_color(i);
        image.palette.push_back({static_cast<std::uint8_t>(color[2]),
                                 static_cast<std::uint8_t>(color[1]),
                                 static_cast<std::uint8_t>(color[0]),
                                 0});
    }
    return image;
}

BmpImage run_length_picture(std::uint16_t bits, int width, int height, std::vector<std::uint8_t> stream)
{
    BmpImage image = palette_picture(bits, width, height);
    image.compression = bits == 8 ? 1 : 2;
    image.pixel_data = std::move(stream);
    return image;
}

// The board's frame as red, green, blue per pixel.
using Frame = std::vector<Color>;

Frame frame_of(const BoardState& state)
{
    Frame frame;
    for (const auto& row : state.frame) {
        for (const auto& pixel : row) {
            frame.push_back({value_of(pixel[0]), value_of(pixel[1]), value_of(pixel[2])});
        }
    }
    return frame;
}

Color& at(Frame& frame, int x, int y) { return frame[static_cast<std::size_t>(y * 640 + x)]; }

// The frame under the picture drawn at the top left: rows from the top,
// one character a pixel, a hexadecimal palette index, or '.' where the
// board keeps what it showed (in background).
Frame expected_frame(const Frame& background, const std::vector<std::string>& rows)
{
    Frame frame = background;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            if (rows[y][x] != '.') {
                at(frame, static_cast<int>(x), static_cast<int>(y)) =
                    palette_color(std::stoi(std::string(1, rows[y][x]), nullptr, 16));
            }
        }
    }
    return frame;
}

std::string first_difference(const Frame& actual, const Frame& expected)
{
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            return "pixel " + std::to_string(i % 640) + ", " + std::to_string(i / 640) + ": " +
                   std::to_string(actual[i][0]) + " " + std::to_string(actual[i][1]) + " " +
                   std::to_string(actual[i][2]) + " instead of " + std::to_string(expected[i][0]) + " " +
                   std::to_string(expected[i][1]) + " " + std::to_string(expected[i][2]);
        }
    }
    return "same";
}

struct Drawn {
    ProcessResult result;
    Frame frame;
};

Drawn draw(ScratchDirectory& directory, const BmpImage& image, const std::vector<std::string>& flags = {})
{
    directory.write("p.bmp", encode_bmp(image));
    std::vector<std::string> arguments = flags;
    arguments.push_back("p.bmp");
    Drawn drawn{run_kelvo(directory, arguments), {}};
    const auto state = load_board(directory.board());
    EXPECT_NE(state, nullptr);
    if (state != nullptr) {
        drawn.frame = frame_of(*state);
    }
    return drawn;
}

const Frame BLACK(640 * 400, Color{0, 0, 0});

struct StreamCase {
    const char* what;
    std::uint16_t bits;
    int width;
    int height;
    std::vector<std::uint8_t> stream;
    std::vector<std::string> shown;  // top row first
    std::string message = "";        // "" for a normal end
};

TEST(RunLength, EveryEscapeAndEveryBadStreamDrawsWhatTheStreamGives)
{
    const std::vector<StreamCase> cases = {
        {"encoded runs, end of line, end of bitmap", 8, 4, 2, {2, 1, 2, 2, 0, 0, 4, 3, 0, 1}, {"3333", "1122"}},
        {"absolute run of an odd length, padded", 8, 4, 1, {0, 3, 5, 6, 7, 0, 1, 8, 0, 0, 0, 1}, {"5678"}},
        {"absolute run of an even length", 8, 4, 1, {0, 4, 1, 2, 3, 4, 0, 1}, {"1234"}},
        {"delta right and up", 8, 4, 3, {1, 1, 0, 2, 1, 1, 1, 2, 0, 0, 0, 1}, {"....", "..2.", "1..."}},
        {"delta within the row", 8, 4, 1, {1, 1, 0, 2, 2, 0, 1, 2, 0, 1}, {"1..2"}},
        {"early end of line", 8, 4, 2, {2, 5, 0, 0, 4, 6, 0, 1}, {"6666", "55.."}},
        {"early end of bitmap", 8, 2, 3, {2, 1, 0, 0, 0, 1}, {"..", "..", "11"}},
        {"no end of bitmap after the last row", 8, 2, 1, {2, 1, 0, 0}, {"11"}},
        {"encoded run past the row's end", 8, 3, 2, {5, 1, 0, 0, 1, 2, 0, 1}, {"2..", "111"}},
        {"absolute run past the row's end", 8, 3, 2, {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 6, 0, 1}, {"6..", "123"}},
        {"runs after the row is full", 8, 2, 1, {2, 1, 3, 2, 0, 3, 7, 7, 7, 0, 0, 0, 0, 1}, {"11"}},
        {"delta past the last row ends the picture", 8, 4, 2, {1, 1, 0, 2, 0, 5, 1, 2, 0, 1}, {"....", "1..."}},
        {"delta past the row's end", 8, 3, 2, {1, 1, 0, 2, 200, 1, 1, 4, 0, 1}, {"...", "1.."}},
        {"stream cut between runs", 8, 2, 2, {2, 1, 0, 0, 1}, {"..", "11"}, "Read error (body ERROR or EOF)"},
        {"stream cut inside an absolute run", 8, 4, 1, {0, 4, 1, 2}, {"12.."}, "Read error (body ERROR or EOF)"},
        {"stream cut inside a delta", 8, 4, 1, {1, 3, 0, 2, 1}, {"3..."}, "Read error (body ERROR or EOF)"},
        {"stream cut before its padding", 8, 4, 1, {0, 3, 1, 2, 3}, {"123."}, "Read error (body ERROR or EOF)"},
        {"no stream at all", 8, 2, 1, {}, {".."}, "Read error (body ERROR or EOF)"},
        {"a width of 0", 8, 0, 1, {2, 1, 0, 1}, {}, "Read error (body ERROR or EOF)"},
        {"a width of -1 at 4 bits, no bytes", 4, -1, 1, {2, 1, 0, 1}, {}, "Read error (body ERROR or EOF)"},
        {"a width of -3 at 4 bits", 4, -3, 1, {2, 1, 0, 1}, {}, "Bad width (-3 pixels of 4 bits)"},
        {"4 bits: an encoded run alternates its two pixels", 4, 5, 1, {5, 0x12, 0, 0, 0, 1}, {"12121"}},
        {"4 bits: absolute run of three in two bytes", 4, 4, 1, {0, 3, 0x34, 0x50, 1, 0x60, 0, 1}, {"3456"}},
        {"4 bits: absolute run of five in three bytes, padded",
         4,
         6,
         1,
         {0, 5, 0x12, 0x34, 0x50, 0, 1, 0xF0, 0, 1},
         {"12345f"}},
        {"4 bits: odd width, the last byte's low pixel not drawn", 4, 3, 1, {4, 0xAB, 0, 1}, {"aba"}},
        {"4 bits: delta", 4, 4, 2, {1, 0x10, 0, 2, 2, 1, 1, 0x20, 0, 1}, {"...2", "1..."}},
    };
    for (const StreamCase& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchDirectory directory;
        const Drawn drawn = draw(directory, run_length_picture(test.bits, test.width, test.height, test.stream));
        EXPECT_EQ(drawn.result.err, CLEAR_SCREEN + (test.message.empty() ? "" : fatal(test.message)));
        EXPECT_EQ(drawn.result.status, test.message.empty() ? 0 : 2);
        EXPECT_EQ(first_difference(drawn.frame, expected_frame(BLACK, test.shown)), "same");
    }
}

TEST(RunLength, SkippedPixelsKeepWhatTheBoardShowedWithKeepFrame)
{
    ScratchDirectory directory;
    BmpImage old = palette_picture(8, 4, 2);
    old.rows = {{9, 9, 9, 9}, {9, 9, 9, 9}};
    ASSERT_EQ(draw(directory, old).result.status, 0);
    const Frame before = expected_frame(BLACK, {"9999", "9999"});
    const Drawn drawn = draw(directory, run_length_picture(8, 4, 2, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}), {"-z"});
    EXPECT_EQ(drawn.result.status, 0);
    EXPECT_EQ(first_difference(drawn.frame, expected_frame(before, {"9992", "1999"})), "same");
}

// The average of four palette entries, as a quarter-size sample is.
Color average(int a, int b, int c, int d)
{
    Color sum{};
    for (int index : {a, b, c, d}) {
        for (int channel = 0; channel < 3; ++channel) {
            sum[channel] += palette_color(index)[channel];
        }
    }
    return {sum[0] >> 2, sum[1] >> 2, sum[2] >> 2};
}

struct QuarterCase {
    const char* what;
    int width;
    int height;
    std::vector<std::uint8_t> stream;
    std::vector<std::pair<std::array<int, 2>, Color>> samples;  // where on the board, and its colour
};

TEST(RunLength, AQuarterSizeSampleIsDrawnWhereTheStreamGaveAnyOfItsPixels)
{
    const std::vector<QuarterCase> cases = {
        // The lower row gives pixels 0, 1 and 4, the upper one 0 and 1:
        // (0, 1) all four given; (2, 3) none, not drawn; (4, 5) one,
        // averaged with index 0 for the three skipped.
        {"some skipped",
         6,
         2,
         {2, 3, 0, 2, 2, 0, 1, 7, 0, 0, 2, 5, 0, 1},
         {{{0, 0}, average(3, 3, 5, 5)}, {{2, 0}, average(7, 0, 0, 0)}}},
        // As with rows stored whole, the last pair has no second row of its
        // own and keeps the one before.
        {"an odd height",
         2,
         3,
         {2, 1, 0, 0, 2, 2, 0, 0, 2, 4, 0, 1},
         {{{0, 1}, average(1, 1, 2, 2)}, {{0, 0}, average(4, 4, 2, 2)}}},
        // The same picture by two streams, its last row not given: one ends
        // inside the row before, the other at the last row's start. The
        // row kept from the pair before gives nothing to draw.
        {"an odd height, the last row not given, ended inside the row before",
         2,
         3,
         {2, 1, 0, 0, 2, 3, 0, 1},
         {{{0, 1}, average(1, 1, 3, 3)}}},
        {"an odd height, the last row not given, ended at its start",
         2,
         3,
         {2, 1, 0, 0, 2, 3, 0, 0, 0, 1},
         {{{0, 1}, average(1, 1, 3, 3)}}},
        // Each row of a pair knows what it gave: the third row gives what
        // the first skipped, and the fourth skips it again.
        {"skips in turn",
         4,
         4,
         {2, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 2, 4, 0, 1},
         {{{0, 1}, average(1, 1, 2, 2)},
          {{1, 1}, average(0, 0, 2, 2)},
          {{0, 0}, average(3, 3, 4, 4)},
          {{1, 0}, average(3, 3, 0, 0)}}},
    };
    for (const QuarterCase& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchDirectory directory;
        const Drawn drawn = draw(directory, run_length_picture(8, test.width, test.height, test.stream), {"-s"});
        EXPECT_EQ(drawn.result.status, 0);
        Frame expected = BLACK;
        for (const auto& [where, color] : test.samples) {
            at(expected, where[0], where[1]) = color;
        }
        EXPECT_EQ(first_difference(drawn.frame, expected), "same");
    }
}

// A whole stream draws as its uncompressed twin does, with every option
// that changes how rows are drawn.
TEST(RunLength, AWholeStreamDrawsAsTheSameRowsUncompressed)
{
    BmpImage plain = palette_picture(8, 37, 23);
    for (int y = 0; y < 23; ++y) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < 37; ++x) {
            row.push_back(static_cast<std::uint8_t>(x / 5 % 2 == 0 ? y * 3 : x * 11 + y));
        }
        plain.rows.push_back(row);
    }
    const BmpImage compressed = run_length_picture(8, 37, 23, encode_rle8(plain.rows));
    for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
             {}, {"-c"}, {"-s"}, {"-b"}, {"-t"}, {"-b", "-h"}, {"-sq"}, {"-m"}, {"-yc"}, {"-sy"}}) {
        SCOPED_TRACE(flags.empty() ? "no flags" : flags[0] + (flags.size() > 1 ? " " + flags[1] : ""));
        ScratchDirectory directory;
        const Drawn from_rows = draw(directory, plain, flags);
        const Drawn from_stream = draw(directory, compressed, flags);
        EXPECT_EQ(from_stream.result.status, 0);
        EXPECT_EQ(from_stream.result.out, from_rows.result.out);
        EXPECT_EQ(first_difference(from_stream.frame, from_rows.frame), "same");
    }
}

// ImageMagick writes RLE8 for palette pictures unless told otherwise, and
// reads its own files back: kelvo must draw what it reads.
TEST(RunLength, PicturesImageMagickCompressesDrawAsImageMagickReadsThem)
{
    if (std::system("convert -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    ScratchDirectory directory;
    BmpImage plain = palette_picture(8, 61, 17);
    for (int y = 0; y < 17; ++y) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < 61; ++x) {
            row.push_back(static_cast<std::uint8_t>(x < 20 ? 40 : (x * y) % 7 * 30));
        }
        plain.rows.push_back(row);
    }
    directory.write("plain.bmp", encode_bmp(plain));
    const std::string quoted = "'" + directory.file("plain.bmp") + "' ";
    ASSERT_EQ(std::system(("convert " + quoted + "-compress RLE 'BMP3:" + directory.file("rle.bmp") + "'").c_str()), 0);
    ASSERT_EQ(
        std::system(
            ("convert '" + directory.file("rle.bmp") + "' -depth 8 'rgb:" + directory.file("rle.rgb") + "'").c_str()),
        0);
    std::ifstream stored(directory.file("rle.bmp"), std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(stored), std::istreambuf_iterator<char>()};
    ASSERT_GE(file.size(), 34u);
    ASSERT_EQ(file[30], 1u) << "ImageMagick wrote no RLE8";
    std::ifstream pixels(directory.file("rle.rgb"), std::ios::binary);
    const std::vector<std::uint8_t> rgb{std::istreambuf_iterator<char>(pixels), std::istreambuf_iterator<char>()};
    ASSERT_EQ(rgb.size(), 61u * 17 * 3);

    const ProcessResult result = run_kelvo(directory, {"rle.bmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, CLEAR_SCREEN);
    const auto state = load_board(directory.board());
    ASSERT_NE(state, nullptr);
    Frame expected = BLACK;
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 61; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * 61 + x) * 3;
            at(expected, x, y) = {rgb[i], rgb[i + 1], rgb[i + 2]};
        }
    }
    EXPECT_EQ(first_difference(frame_of(*state), expected), "same");
}

// A picture with transparent parts keeps colours under them, which a
// plain conversion writes and kelvo draws; the README's recipe lays the
// picture on black first, as the board is after its clear.
TEST(Conversions, ThePictureWithTransparencyRecipeLaysItOnBlack)
{
    if (std::system("convert -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    const std::string readme = read_file(SOURCE_DIRECTORY "/README.md");
    const std::size_t recipe = readme.find("\nconvert logo.png -background black -alpha remove BMP3:out.bmp");
    ASSERT_NE(recipe, std::string::npos) << "the README gives no recipe for a picture with transparency";
    ScratchDirectory directory;
    ProcessOptions in_directory;
    in_directory.working_directory = directory.path();
    // Red all over, its left half transparent.
    const ProcessResult made = run_process({"convert",
                                            "-size",
                                            "64x32",
                                            "xc:red",
                                            "(",
                                            "-size",
                                            "64x32",
                                            "xc:black",
                                            "-fill",
                                            "white",
                                            "-draw",
                                            "rectangle 32,0 63,31",
                                            ")",
                                            "-alpha",
                                            "off",
                                            "-compose",
                                            "CopyOpacity",
                                            "-composite",
                                            "logo.png"},
                                           in_directory);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const bool by_recipe : {false, true}) {
        SCOPED_TRACE(by_recipe ? "the README's recipe" : "converted plainly");
        const std::string command = by_recipe ? readme.substr(recipe + 1, readme.find('\n', recipe + 1) - recipe - 1)
                                              : "convert logo.png BMP3:out.bmp";
        const ProcessResult converted = run_process({"sh", "-c", command}, in_directory);
        ASSERT_EQ(converted.status, 0) << converted.err;
        const ProcessResult result = run_kelvo(directory, {"out.bmp"});
        EXPECT_EQ(result.err, CLEAR_SCREEN);
        EXPECT_EQ(result.status, 0);
        const auto state = load_board(directory.board());
        ASSERT_NE(state, nullptr);
        Frame expected = BLACK;
        for (int y = 0; y < 32; ++y) {
            for (int x = by_recipe ? 32 : 0; x < 64; ++x) {
                at(expected, x, y) = {255, 0, 0};
            }
        }
        EXPECT_EQ(first_difference(frame_of(*state), expected), "same");
    }
}

struct FieldsCase {
    const char* what;
    std::uint16_t bits;
    std::vector<std::uint32_t> masks;  // none: the depth's own
    std::uint32_t pixel;
    Color color;
};

BmpImage one_pixel(std::uint16_t bits, const std::vector<std::uint32_t>& masks, std::uint32_t pixel)
{
    BmpImage image{.width = 1, .height = 1, .bit_count = bits, .compression = masks.empty() ? 0u : 3u};
    image.bit_fields = masks;
    std::vector<std::uint8_t> row;
    put_le32(row, pixel);
    row.resize(bits / 8);
    image.rows = {row};
    return image;
}

TEST(BitFields, EachChannelIsTakenFromItsMaskAndWidenedToEightBits)
{
    const std::vector<FieldsCase> cases = {
        {"5-6-5 white", 16, {0xF800, 0x07E0, 0x001F}, 0xFFFF, {255, 255, 255}},
        {"5-6-5", 16, {0xF800, 0x07E0, 0x001F}, 0x8401, {132, 130, 8}},
        {"5-5-5 with masks", 16, {0x7C00, 0x03E0, 0x001F}, 0x4201, {132, 132, 8}},
        {"5-5-5 without", 16, {}, 0x4201, {132, 132, 8}},
        {"4-8-4", 16, {0xF000, 0x0FF0, 0x000F}, 0xA5C3, {0xAA, 0x5C, 0x33}},
        {"1-10-5: one bit is all or nothing", 16, {0x8000, 0x7FE0, 0x001F}, 0x8000 | 0x200 << 5, {255, 0x80, 0}},
        {"32 bits, blue lowest, with masks", 32, {0xFF0000, 0xFF00, 0xFF}, 0x00123456, {0x12, 0x34, 0x56}},
        {"32 bits without masks", 32, {}, 0xFF123456, {0x12, 0x34, 0x56}},
        {"32 bits, alpha lowest", 32, {0xFF000000, 0xFF0000, 0xFF00}, 0x123456FF, {0x12, 0x34, 0x56}},
        {"10-10-10: the top 8 bits",
         32,
         {0x3FF00000, 0xFFC00, 0x3FF},
         0x3FF00000 | 0x200 << 10 | 0x1FF,
         {255, 0x80, 0x7F}},
    };
    for (const FieldsCase& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchDirectory directory;
        const Drawn drawn = draw(directory, one_pixel(test.bits, test.masks, test.pixel));
        EXPECT_EQ(drawn.result.err, CLEAR_SCREEN);
        EXPECT_EQ(drawn.result.status, 0);
        Frame expected = BLACK;
        at(expected, 0, 0) = test.color;
        EXPECT_EQ(first_difference(drawn.frame, expected), "same");
    }
}

TEST(BitFields, AColourTableFollowsTheMasks)
{
    BmpImage image = one_pixel(16, {0xF800, 0x07E0, 0x001F}, 0xF800);
    image.colors_used = 2;
    image.palette = {{{1, 2, 3, 0}}, {{4, 5, 6, 0}}};
    ScratchDirectory directory;
    const Drawn drawn = draw(directory, image, {"-i"});
    EXPECT_EQ(drawn.result.status, 0);
    const ProcessResult headers = run_kelvo(directory, {"-iU", "p.bmp"});
    EXPECT_EQ(drawn.result.out, headers.out + "  0  1  2  3  0   1  4  5  6  0 \n\n");
    Frame expected = BLACK;
    at(expected, 0, 0) = {255, 0, 0};
    EXPECT_EQ(first_difference(drawn.frame, expected), "same");
}

struct Refusal {
    const char* what;
    BmpImage image;
    std::string message;
};

TEST(Compression, WhatCannotBeDecodedIsRefusedBeforeAnyPixel)
{
    const auto with = [](BmpImage image, auto change) {
        change(image);
        return image;
    };
    const BmpImage rle8 = run_length_picture(8, 2, 1, {2, 1, 0, 1});
    const BmpImage fields = one_pixel(16, {0xF800, 0x07E0, 0x001F}, 0xFFFF);
    const auto masks = [&](std::vector<std::uint32_t> values) {
        return with(fields, [&](BmpImage& image) { image.bit_fields = values; });
    };
    const std::vector<Refusal> cases = {
        {"JPEG rows", with(rle8, [](BmpImage& i) { i.compression = 4; }), "Unsupported compression (4)"},
        {"PNG rows", with(rle8, [](BmpImage& i) { i.compression = 5; }), "Unsupported compression (5)"},
        {"the largest value",
         with(rle8, [](BmpImage& i) { i.compression = 0xFFFFFFFF; }),
         "Unsupported compression (4294967295)"},
        {"RLE8 at 4 bits", with(rle8, [](BmpImage& i) { i.bit_count = 4; }), "Unsupported compression (1 with 4 bits)"},
        {"RLE4 at 8 bits",
         with(rle8, [](BmpImage& i) { i.compression = 2; }),
         "Unsupported compression (2 with 8 bits)"},
        {"RLE8 at 24 bits",
         with(rle8,
              [](BmpImage& i) {
                  i.bit_count = 24;
                  i.palette.clear();
              }),
         "Unsupported compression (1 with 24 bits)"},
        {"bit fields at 24 bits",
         with(fields, [](BmpImage& i) { i.bit_count = 24; }),
         "Unsupported compression (3 with 24 bits)"},
        {"bit fields at 8 bits",
         with(rle8, [](BmpImage& i) { i.compression = 3; }),
         "Unsupported compression (3 with 8 bits)"},
        {"a top-down run-length picture",
         with(rle8, [](BmpImage& i) { i.height = -1; }),
         "Unsupported compression (1 with top-down rows)"},
        {"bit fields with no room for their masks",
         with(fields, [](BmpImage& i) { i.off_bits = 54; }),
         "Unsupported compression (3 with no bit fields before the pixel data)"},
        {"an empty mask",
         masks({0xF800, 0, 0x1F}),
         "Unsupported bit fields (red 0000F800, green 00000000, blue 0000001F)"},
        {"overlapping masks",
         masks({0xFC00, 0x07E0, 0x1F}),
         "Unsupported bit fields (red 0000FC00, green 000007E0, blue 0000001F)"},
        {"a mask with a gap",
         masks({0xF800, 0x06E0, 0x1F}),
         "Unsupported bit fields (red 0000F800, green 000006E0, blue 0000001F)"},
        {"a mask past 16 bits",
         masks({0x1F800, 0x07E0, 0x1F}),
         "Unsupported bit fields (red 0001F800, green 000007E0, blue 0000001F)"},
    };
    BmpImage old = palette_picture(8, 2, 1);
    old.rows = {{9, 9}};
    for (const Refusal& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchDirectory directory;
        ASSERT_EQ(draw(directory, old).result.status, 0);
        const Drawn drawn = draw(directory, test.image);
        EXPECT_EQ(drawn.result.err, CLEAR_SCREEN + fatal(test.message));
        EXPECT_EQ(drawn.result.status, 2);
        // Never started, so never cleared: the old picture stays.
        EXPECT_EQ(first_difference(drawn.frame, expected_frame(BLACK, {"99"})), "same");
    }
}

TEST(Compression, MasksCutShortAreARefusalAndTheListingStillComesFirst)
{
    std::vector<std::uint8_t> bytes = encode_bmp(one_pixel(16, {0xF800, 0x07E0, 0x001F}, 0xFFFF));
    bytes.resize(54 + 7);
    ScratchDirectory directory;
    directory.write("p.bmp", bytes);
    const ProcessResult cut = run_kelvo(directory, {"p.bmp"});
    EXPECT_EQ(cut.err, CLEAR_SCREEN + fatal("Read error (BITFIELDS)"));
    EXPECT_EQ(cut.status, 2);

    // -i lists the header, whatever its compression, before the refusal;
    // -U stops after it, refusing nothing.
    std::vector<std::uint8_t> jpeg = encode_bmp(run_length_picture(8, 2, 1, {2, 1, 0, 1}));
    jpeg[30] = 4;
    directory.write("j.bmp", jpeg);
    const ProcessResult listed = run_kelvo(directory, {"-iU", "j.bmp"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, CLEAR_SCREEN);
    const ProcessResult refused = run_kelvo(directory, {"-i", "j.bmp"});
    EXPECT_EQ(refused.out, listed.out);
    EXPECT_EQ(refused.err, CLEAR_SCREEN + fatal("Unsupported compression (4)"));
    EXPECT_EQ(refused.status, 2);
}

}  // namespace
