// The palette chart: whole rows of 16 squares of 10 x 10.
#include "bitmap/color_table.hpp"
#include "render/palette_chart.hpp"
#include "support/decode.hpp"

#include <gtest/gtest.h>

namespace {

// The chart rows drawn: the number of rows of squares from the top whose
// pixels carry their entry's colours; checks every chart pixel on the way.
void expect_chart(MemoryBoard& board, int rows)
{
    // Needs a board that was black before the chart was drawn, since squares below the drawn rows
    // are expected to be 0.
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 160; ++x) {
            // The division by 10 comes first, so all pixels of a square share an entry: (25, 37)
            // gives 3 * 16 + 2 = 50.
            const int entry = y / 10 * 16 + x / 10;
            const ColorEntry& color = color_table[entry];
            const std::uint8_t* pixel = board.pixel(x, y);
            const bool drawn = y < rows * 10;
            ASSERT_EQ(pixel[0], drawn ? color.red : 0) << x << ", " << y;
            ASSERT_EQ(pixel[1], drawn ? color.green : 0) << x << ", " << y;
            ASSERT_EQ(pixel[2], drawn ? color.blue : 0) << x << ", " << y;
        }
    }
    for (int x = 160; x < 640; ++x) {
        ASSERT_EQ(board.pixel(x, 0)[2], 0);
    }
}

TEST(PaletteChart, WholeRowsOfSixteen)
{
    // ColorEntry starts with blue, so blue is i and red is i | 1. Red is therefore at least 1, and
    // a drawn square cannot pass for an undrawn black one.
    for (int i = 0; i < 256; ++i) {
        color_table[i] = {
            static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i | 1)};
    }
    struct Case {
        std::int16_t entries;
        int rows;
    };
    // The rows are the entries divided by 16 and rounded down, so 31 still gives one row; counts
    // below 16, negative ones included, draw nothing.
    for (const Case& c : {Case{256, 16},
                          Case{16, 1},
                          Case{2, 0},
                          Case{0, 0},
                          Case{-5, 0},
                          Case{-32768, 0},
                          Case{20, 1},
                          Case{31, 1},
                          Case{32, 2}}) {
        SCOPED_TRACE(c.entries);
        // The chart function takes no board, so this one must exist before the call. A new one for
        // each case starts without the squares of the last.
        MemoryBoard board;
        draw_palette_chart(c.entries);
        expect_chart(board, c.rows);
    }
    MemoryBoard board;
    draw_palette_chart(256);
    EXPECT_EQ(board.pixel(150, 150)[2], 255);
    EXPECT_EQ(board.pixel(159, 159)[2], 255);
    // Column 149 lies in square 14 of the last row, entry 254, while column 150 starts entry 255.
    EXPECT_EQ(board.pixel(149, 159)[2], 254);
}

TEST(PaletteChart, MoreThan256EntriesAreRefused)
{
    MemoryBoard board;
    // The call ends the process, so it runs in a child. Eq compares the child's whole stderr, not
    // a part of it.
    EXPECT_EXIT(draw_palette_chart(257), testing::ExitedWithCode(2), testing::Eq("kelvo: Color table not exitst.\n"));
    EXPECT_EXIT(draw_palette_chart(32767), testing::ExitedWithCode(2), testing::Eq("kelvo: Color table not exitst.\n"));
}

TEST(PaletteChart, DrawnOverThePictureWithoutBrightnessOrPlacement)
{
    MemoryBoard board;
    // Table entries are given as blue, green, red, so 200, 100, 50 is read back from the board as
    // 50, 100, 200.
    BmpImage image{.width = 300,
                   .height = 200,
                   .bit_count = 8,
                   .colors_used = 16,
                   .palette = std::vector<std::array<std::uint8_t, 4>>(16, {200, 100, 50, 0}),
                   .rows = std::vector<std::vector<std::uint8_t>>(200, std::vector<std::uint8_t>(300, 0))};
    ViewOptions options;
    options.palette_chart = 1;
    options.brightness = 50;
    options.center = 1;
    options.double_size = 1;
    decode_onto(board, image, options);
    // The picture covers columns 20 to 619 at half brightness; the chart's
    // one row keeps the table's own values.
    EXPECT_EQ(std::vector<int>(board.pixel(0, 0), board.pixel(0, 0) + 3), (std::vector<int>{50, 100, 200}));
    EXPECT_EQ(std::vector<int>(board.pixel(159, 9), board.pixel(159, 9) + 3), (std::vector<int>{50, 100, 200}));
    // The first column to the right of the 160-pixel chart shows the picture again.
    EXPECT_EQ(std::vector<int>(board.pixel(160, 9), board.pixel(160, 9) + 3), (std::vector<int>{25, 50, 100}));
    EXPECT_EQ(std::vector<int>(board.pixel(20, 10), board.pixel(20, 10) + 3), (std::vector<int>{25, 50, 100}));
    EXPECT_EQ(std::vector<int>(board.pixel(19, 10), board.pixel(19, 10) + 3), (std::vector<int>{0, 0, 0}));
}

}  // namespace
