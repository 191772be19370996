// Whole pictures through kelvo, checked pixel for pixel in lumarca's snapshot.
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/png_frame.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using Frame = std::vector<std::uint8_t>;
using Color = std::array<std::uint8_t, 3>;  // red, green, blue

Frame black_frame() { return Frame(640 * 400 * 3, 0); }

void set(Frame& frame, int x, int y, Color color)
{
    if (x >= 0 && x < 640 && y >= 0 && y < 400) {
        std::copy(color.begin(), color.end(), frame.begin() + (y * 640 + x) * 3);
    }
}

Frame snapshot(const ScratchDirectory& directory)
{
    const std::string png = directory.file("snapshot.png");
    EXPECT_EQ(run_lumarca(directory, {"snapshot", png}).status, 0);
    return read_png_frame(png);
}

// Where the first differing pixel is, for a readable failure.
std::string first_difference(const Frame& actual, const Frame& expected)
{
    if (actual.size() != expected.size()) {
        return "sizes differ";
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            const std::size_t pixel = i / 3;
            return "pixel " + std::to_string(pixel % 640) + ", " + std::to_string(pixel / 640) + " channel " +
                   std::to_string(i % 3) + ": " + std::to_string(actual[i]) + " instead of " +
                   std::to_string(expected[i]);
        }
    }
    return "same";
}

// A 24-bit picture whose pixel (x, y), row 0 at the top, is colour_at(x, y).
BmpImage direct_picture(int width, int height, const std::function<Color(int, int)>& color_at, bool top_down = false)
{
    BmpImage image{.width = width, .height = top_down ? -height : height};
    for (int file_row = 0; file_row < height; ++file_row) {
        const int y = top_down ? file_row : height - 1 - file_row;
        std::vector<std::uint8_t> row;
        for (int x = 0; x < width; ++x) {
            const Color color = color_at(x, y);
            row.insert(row.end(), {color[2], color[1], color[0]});
        }
        image.rows.push_back(row);
    }
    return image;
}

Color pattern(int x, int y) { return {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5), 200}; }

TEST(Pictures, CentredAndDoubled)
{
    ScratchDirectory directory;
    directory.write("p.bmp", encode_bmp(direct_picture(50, 30, pattern)));
    ASSERT_EQ(run_kelvo(directory, {"-c", "p.bmp"}).status, 0);
    Frame expected = black_frame();
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 50; ++x) {
            set(expected, 295 + x, 185 + y, pattern(x, y));
        }
    }
    EXPECT_EQ(first_difference(snapshot(directory), expected), "same");

    ASSERT_EQ(run_kelvo(directory, {"-cb", "p.bmp"}).status, 0);
    expected = black_frame();
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 100; ++x) {
            set(expected, 270 + x, 170 + y, pattern(x / 2, y / 2));
        }
    }
    EXPECT_EQ(first_difference(snapshot(directory), expected), "same");
}

TEST(Pictures, TheBundledSamplesDraw)
{
    for (const char* sample : {"wheel24", "ramp8", "bars4", "checker1", "glow8os2"}) {
        ScratchDirectory directory;
        SCOPED_TRACE(sample);
        const ProcessResult result = run_kelvo(directory, {"-c", SAMPLES + "/" + sample + ".bmp"});
        EXPECT_EQ(result.err, CLEAR_SCREEN);
        EXPECT_EQ(result.status, 0);
        const Frame frame = snapshot(directory);
        ASSERT_EQ(frame.size(), 640u * 400u * 3u);
        // The middle of the screen is drawn, in more than one colour.
        const std::size_t middle = (200 * 640 + 320) * 3;
        const std::size_t beside = (200 * 640 + 312) * 3;
        EXPECT_NE(std::vector<int>(frame.begin() + middle, frame.begin() + middle + 3),
                  std::vector<int>(frame.begin() + beside, frame.begin() + beside + 3))
            << sample;
    }
}

TEST(Pictures, TruncatedFilesFailAfterWhatWasPlaced)
{
    // 3 x 3, 24 bits: 9 pixel bytes and 3 of padding per row.
    const BmpImage image = direct_picture(3, 3, pattern);
    const std::vector<std::uint8_t> whole = encode_bmp(image);
    struct Case {
        std::string name;
        std::size_t size;
        int rows_drawn;  // counted from the bottom
        std::string message;
    };
    const std::vector<Case> cases = {
        {"inside the third row", 54 + 24 + 5, 2, "Read error (body ERROR or EOF)"},
        {"inside the second row's padding", 54 + 12 + 10, 2, "Read error (Padding)"},
        {"without the last padding", 54 + 24 + 9, 3, "Read error (Padding)"},
        {"no pixel data", 54, 0, "Read error (body ERROR or EOF)"},
    };
    for (const Case& c : cases) {
        ScratchDirectory directory;
        SCOPED_TRACE(c.name);
        directory.write("p.bmp", std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(c.size)));
        const ProcessResult result = run_kelvo(directory, {"p.bmp"});
        EXPECT_EQ(result.err, CLEAR_SCREEN + fatal(c.message));
        EXPECT_EQ(result.status, 2);
        Frame expected = black_frame();
        for (int y = 3 - c.rows_drawn; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) {
                set(expected, x, y, pattern(x, y));
            }
        }
        EXPECT_EQ(first_difference(snapshot(directory), expected), "same");
    }

    // A row length that is a multiple of 4 has no padding to miss.
    ScratchDirectory directory;
    directory.write("p.bmp", encode_bmp(direct_picture(4, 2, pattern)));
    EXPECT_EQ(run_kelvo(directory, {"p.bmp"}).status, 0);
}

TEST(Pictures, QuarterSizeCutShort)
{
    BmpImage image{.width = 4,
                   .height = 4,
                   .bit_count = 8,
                   .colors_used = 1,
                   .palette = {{{1, 2, 3, 0}}},
                   .rows = std::vector<std::vector<std::uint8_t>>(4, std::vector<std::uint8_t>(4, 0))};
    const std::vector<std::uint8_t> whole = encode_bmp(image);
    // The second row of the second pair ends early: not a failure there, but
    // no rows are left to read either, so the run ends normally.
    for (auto [size, message] :
         {std::pair<std::size_t, std::string>{58 + 14, ""}, {58 + 8 + 2, "Read error (body ERROR or EOF)"}}) {
        ScratchDirectory directory;
        directory.write("p.bmp", std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(size)));
        const ProcessResult result = run_kelvo(directory, {"-s", "p.bmp"});
        EXPECT_EQ(result.err, CLEAR_SCREEN + (message.empty() ? "" : fatal(message)));
        EXPECT_EQ(result.status, message.empty() ? 0 : 2);
    }
    image.width = 3;  // one byte of padding behind each row
    const std::vector<std::uint8_t> padded = encode_bmp(image);
    ScratchDirectory directory;
    directory.write("p.bmp", std::vector<std::uint8_t>(padded.begin(), padded.begin() + 58 + 3));
    const ProcessResult result = run_kelvo(directory, {"-s", "p.bmp"});
    EXPECT_EQ(result.err, CLEAR_SCREEN + fatal("Read error (Padding1)"));
}

TEST(Pictures, RowsThatCannotBeStoredAreRefused)
{
    struct Case {
        std::int32_t width;
        std::uint16_t bit_count;
        std::string message;
    };
    const std::vector<Case> cases = {
        {4097, 8, "Bad width (4097 pixels of 8 bits)"},
        {1366, 24, "Bad width (1366 pixels of 24 bits)"},
        {8193, 4, "Bad width (8193 pixels of 4 bits)"},
        {16385, 2, "Bad width (16385 pixels of 2 bits)"},
        {1025, 32, "Bad width (1025 pixels of 32 bits)"},
        {-8, 8, "Bad width (-8 pixels of 8 bits)"},
        {-200, 24, "Bad width (-200 pixels of 24 bits)"},
        {-32768, 16, "Bad width (-32768 pixels of 16 bits)"},
        {32761, 1, "Bad width (32761 pixels of 1 bits)"},    // width + 7 passes 32767
        {16386, 32, "Bad width (16386 pixels of 32 bits)"},  // 65544 bytes, 8 once cut to 16 bits
        {21846, 24, "Bad width (21846 pixels of 24 bits)"},  // 65538 bytes, 2 once cut
        {-1, 1, "Read error (body ERROR or EOF)"},           // a row length of 0
        {0, 24, "Read error (body ERROR or EOF)"},
        {4, 3, "Unsupported bit count (3)"},
        {4, 9, "Unsupported bit count (9)"},
        {4, 65535, "Unsupported bit count (65535)"},
    };
    for (const Case& c : cases) {
        ScratchDirectory directory;
        SCOPED_TRACE(c.message);
        BmpImage image{.width = c.width,
                       .height = 1,
                       .bit_count = c.bit_count,
                       .colors_used = 1,
                       .palette = {{{1, 1, 1, 0}}},
                       .rows = {std::vector<std::uint8_t>(64, 1)}};
        directory.write("p.bmp", encode_bmp(image));
        const ProcessResult result = run_kelvo(directory, {"p.bmp"});
        EXPECT_EQ(result.err, CLEAR_SCREEN + fatal(c.message));
        EXPECT_EQ(result.status, 2);
        const Frame frame = snapshot(directory);
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), 640 * 400 * 3);
    }
}

// The table of widths in docs/converting.md, where a user finds the
// limit: at each bit count the widest picture it names is drawn, and one
// pixel more is refused with its width.
TEST(Pictures, TheDocumentedWidthsAreTheWidestDrawn)
{
    std::istringstream table(read_file(SOURCE_DIRECTORY "/docs/converting.md"));
    std::vector<std::uint16_t> bit_counts;
    for (std::string line; std::getline(table, line);) {
        // "| BITS | WIDTH |", whole.
        unsigned bits = 0;
        int widest = 0;
        int end = 0;
        if (std::sscanf(line.c_str(), "| %u | %d |%n", &bits, &widest, &end) != 2 ||
            static_cast<std::size_t>(end) != line.size()) {
            continue;
        }
        const auto bit_count = static_cast<std::uint16_t>(bits);
        bit_counts.push_back(bit_count);
        SCOPED_TRACE(line);
        for (const std::int32_t width : {widest, widest + 1}) {
            ScratchDirectory directory;
            const auto row_bytes = static_cast<std::size_t>((static_cast<long>(width) * bit_count + 7) / 8);
            BmpImage image{.width = width,
                           .height = 1,
                           .bit_count = bit_count,
                           .colors_used = bit_count <= 8 ? 1u : 0u,
                           .palette = bit_count <= 8 ? std::vector<std::array<std::uint8_t, 4>>{{1, 1, 1, 0}}
                                                     : std::vector<std::array<std::uint8_t, 4>>{},
                           .rows = {std::vector<std::uint8_t>(row_bytes, 0)}};
            directory.write("p.bmp", encode_bmp(image));
            const ProcessResult result = run_kelvo(directory, {"p.bmp"});
            const bool drawn = width == widest;
            EXPECT_EQ(result.err,
                      CLEAR_SCREEN + (drawn ? ""
                                            : fatal("Bad width (" + std::to_string(width) + " pixels of " +
                                                    std::to_string(bit_count) + " bits)")));
            EXPECT_EQ(result.status, drawn ? 0 : 2);
        }
    }
    EXPECT_EQ(bit_counts, (std::vector<std::uint16_t>{1, 2, 4, 8, 16, 24, 32}));
}

TEST(Pictures, ProgressLines)
{
    ScratchDirectory directory;
    directory.write("p.bmp", encode_bmp(direct_picture(2, 2, pattern)));
    EXPECT_EQ(run_kelvo(directory, {"-y", "p.bmp"}).out, "\n(y:   1)\r(y:   0)\r");
    directory.write("p.bmp", encode_bmp(direct_picture(4, 4, pattern)));
    EXPECT_EQ(run_kelvo(directory, {"-ys", "p.bmp"}).out, "\n(y:   3)\r(y:   1)\r");
    directory.write("p.bmp", encode_bmp(direct_picture(2, 3, pattern, true)));
    EXPECT_EQ(run_kelvo(directory, {"-y", "p.bmp"}).out, "\n(y:   0)\r(y:   1)\r(y:   2)\r");
    EXPECT_EQ(run_kelvo(directory, {"-ys", "p.bmp"}).out, "\n(y:   0)\r(y:   2)\r");
}

TEST(Pictures, TopDownPicturesDrawLikeTheirBottomUpTwins)
{
    // 8 bits with a table, odd width, so that -s averages and -m charts.
    const auto make = [](int width, int height, bool top_down) {
        BmpImage image{.width = width, .height = top_down ? -height : height, .bit_count = 8};
        for (int i = 0; i < 256; ++i) {
            image.palette.push_back({static_cast<std::uint8_t>(i),
                                     static_cast<std::uint8_t>(i * 3),
                                     static_cast<std::uint8_t>(255 - i),
                                     0});
        }
        for (int file_row = 0; file_row < height; ++file_row) {
            const int y = top_down ? file_row : height - 1 - file_row;
            std::vector<std::uint8_t> row;
            for (int x = 0; x < width; ++x) {
                row.push_back(static_cast<std::uint8_t>(x * 11 + y * 17));
            }
            image.rows.push_back(row);
        }
        return image;
    };
    for (const std::string flags : {"-i", "-c", "-u", "-l", "-t", "-b", "-cb", "-s", "-ls", "-ts", "-m", "-tbm"}) {
        for (auto [width, height] : {std::pair{45, 30}, {45, 31}}) {
            if (height % 2 != 0 && flags.find('s') != std::string::npos) {
                continue;  // the last row of an odd height pairs with a different neighbour
            }
            SCOPED_TRACE(flags + " " + std::to_string(width) + " x " + std::to_string(height));
            ScratchDirectory directory;
            directory.write("up.bmp", encode_bmp(make(width, height, false)));
            directory.write("down.bmp", encode_bmp(make(width, height, true)));
            ASSERT_EQ(run_kelvo(directory, {flags, "up.bmp"}).status, 0);
            const Frame bottom_up = snapshot(directory);
            ASSERT_EQ(run_kelvo(directory, {flags, "down.bmp"}).status, 0);
            const Frame top_down = snapshot(directory);
            EXPECT_EQ(first_difference(top_down, bottom_up), "same");
            EXPECT_LT(std::count(top_down.begin(), top_down.end(), 0), 640 * 400 * 3);
        }
    }
}

TEST(Pictures, TopDownPicturesCutShortFailAsBottomUpOnesDo)
{
    for (bool top_down : {false, true}) {
        ScratchDirectory directory;
        std::vector<std::uint8_t> bytes = encode_bmp(direct_picture(3, 3, pattern, top_down));
        bytes.resize(54 + 24 + 5);
        directory.write("p.bmp", bytes);
        const ProcessResult result = run_kelvo(directory, {"p.bmp"});
        EXPECT_EQ(result.err, CLEAR_SCREEN + fatal("Read error (body ERROR or EOF)"));
        EXPECT_EQ(result.status, 2);
        Frame expected = black_frame();
        for (int row = 0; row < 2; ++row) {
            const int y = top_down ? row : 2 - row;
            for (int x = 0; x < 3; ++x) {
                set(expected, x, y, pattern(x, y));
            }
        }
        EXPECT_EQ(first_difference(snapshot(directory), expected), "same");
    }
}

TEST(Pictures, TheTallestTopDownPictureIsDrawn)
{
    // biHeight -32768: 32768 rows, more than a signed 16-bit height holds.
    BmpImage image;
    image.width = 1;
    image.height = -32768;
    image.bit_count = 8;
    image.palette = {{{0, 0, 0, 0}}, {{0, 0, 255, 0}}};
    image.colors_used = 2;
    for (int y = 0; y < 32768; ++y) {
        image.rows.push_back({static_cast<std::uint8_t>(y >= 32768 - 400 ? 1 : 0)});
    }
    ScratchDirectory directory;
    directory.write("p.bmp", encode_bmp(image));
    ASSERT_EQ(run_kelvo(directory, {"-l", "p.bmp"}).status, 0);
    Frame expected = black_frame();
    for (int y = 0; y < 400; ++y) {
        set(expected, 319, y, {255, 0, 0});
    }
    EXPECT_EQ(first_difference(snapshot(directory), expected), "same");
}

TEST(Pictures, MemoryDoesNotGrowWithThePicture)
{
    // 4 KB rows either way; one picture has 8 rows, the other 4000.
    const auto picture = [](int height) {
        BmpImage image{.width = 4096, .height = height, .bit_count = 8, .colors_used = 1, .palette = {{{1, 2, 3, 0}}}};
        image.rows = std::vector<std::vector<std::uint8_t>>(static_cast<std::size_t>(height),
                                                            std::vector<std::uint8_t>(4096, 0));
        return encode_bmp(image);
    };
    ScratchDirectory directory;
    directory.write("small.bmp", picture(8));
    directory.write("large.bmp", picture(4000));
    const ProcessResult small = run_kelvo(directory, {"-s", "small.bmp"});
    const ProcessResult large = run_kelvo(directory, {"-s", "large.bmp"});
    ASSERT_EQ(small.status, 0);
    ASSERT_EQ(large.status, 0);
    EXPECT_LT(large.max_resident_kb - small.max_resident_kb, 1024) << "16 MB of rows raised the peak";
}

// Tiles image and expects exactly screen_colour(x, y) everywhere: the run
// ends normally, with no tile drawn at a wrapped position.
void expect_tiled(const BmpImage& image, const std::function<Color(int, int)>& screen_color)
{
    ScratchDirectory directory;
    directory.write("p.bmp", encode_bmp(image));
    const ProcessResult result = run_kelvo(directory, {"-t", "p.bmp"});
    EXPECT_EQ(result.err, CLEAR_SCREEN);
    EXPECT_EQ(result.status, 0);
    Frame expected = black_frame();
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            set(expected, x, y, screen_color(x, y));
        }
    }
    EXPECT_EQ(first_difference(snapshot(directory), expected), "same");
}

TEST(Pictures, AHugeTileWidthDoesNotWrap)
{
    // 1 bit, 32760 wide: the first tile fills the screen.
    BmpImage image{.width = 32760, .height = 400, .bit_count = 1, .palette = {{{0, 0, 0, 0}}, {{255, 255, 255, 0}}}};
    for (int file_row = 0; file_row < 400; ++file_row) {
        std::vector<std::uint8_t> row(4095);
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<std::uint8_t>(i * 37 + static_cast<std::size_t>(file_row));
        }
        image.rows.push_back(row);
    }
    expect_tiled(image, [&image](int x, int y) {
        const std::vector<std::uint8_t>& row = image.rows[static_cast<std::size_t>(399 - y)];
        const bool white = (row[static_cast<std::size_t>(x / 8)] >> (7 - x % 8) & 1) != 0;
        return white ? Color{255, 255, 255} : Color{0, 0, 0};
    });
}

TEST(Pictures, AHugeTileHeightDoesNotWrap)
{
    // 8 bits, 8 x 32500: one row of tiles across the screen.
    BmpImage image{.width = 8, .height = 32500, .bit_count = 8};
    for (int i = 0; i < 256; ++i) {
        image.palette.push_back({static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i), 0});
    }
    for (int file_row = 0; file_row < 32500; ++file_row) {
        const int y = 32499 - file_row;
        std::vector<std::uint8_t> row;
        for (int x = 0; x < 8; ++x) {
            row.push_back(static_cast<std::uint8_t>(x * 30 + y));
        }
        image.rows.push_back(row);
    }
    expect_tiled(image, [](int x, int y) {
        const auto index = static_cast<std::uint8_t>(x % 8 * 30 + y);
        return Color{static_cast<std::uint8_t>(255 - index), 0, index};
    });
}

}  // namespace
