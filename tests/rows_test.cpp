// Row decoding: which samples reach the board, in which order, with which
// colours.
#include "support/decode.hpp"

#include <gtest/gtest.h>

namespace {

// Decodes small pictures onto a MemoryBoard and compares the writes that decode_onto returns,
// order included, with values worked out by hand. The rows given to picture() are in file order,
// the bottom row first, and their 24-bit pixels are blue, green, red, while a PixelWrite holds x,
// y, red, green, blue. Indexed pictures get their palette after picture() returns; a grey palette
// lets the colour written tell which entry was used.
BmpImage picture(int width, int height, std::uint16_t bit_count, std::vector<std::vector<std::uint8_t>> rows)
{
    BmpImage image{.width = width, .height = height, .bit_count = bit_count, .rows = std::move(rows)};
    return image;
}

ViewOptions quarter()
{
    ViewOptions options;
    options.quarter_size = 1;
    return options;
}

TEST(Rows, DirectRowsGoBottomUpLeftToRight)
{
    MemoryBoard board;
    const auto writes = decode_onto(board, picture(2, 2, 24, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}), {});
    EXPECT_EQ(writes, (std::vector<PixelWrite>{{0, 1, 3, 2, 1}, {1, 1, 6, 5, 4}, {0, 0, 9, 8, 7}, {1, 0, 12, 11, 10}}));
}

TEST(Rows, PackedRowsDecodeEverySlotOfEveryByte)
{
    struct Case {
        std::uint16_t bit_count;
        int width;
        std::vector<std::uint8_t> row;
        std::vector<int> entries;
    };
    // A row is drawn to the end of its last byte, even past the picture's width: 10 pixels of 1
    // bit take two bytes, so 16 slots are drawn. High bits come first: 0x1B is 00 01 10 11,
    // entries 0, 1, 2, 3.
    const std::vector<Case> cases = {
        {1, 10, {0xB1, 0xC0}, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {4, 3, {0x12, 0x30}, {1, 2, 3, 0}},
        {2, 5, {0x1B, 0x80}, {0, 1, 2, 3, 2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bit_count);
        MemoryBoard board;
        BmpImage image = picture(c.width, 1, c.bit_count, {c.row});
        image.palette = grey_palette(1 << c.bit_count, 10);
        std::vector<PixelWrite> expected;
        for (std::size_t x = 0; x < c.entries.size(); ++x) {
            expected.push_back(grey_at(static_cast<int>(x), 0, c.entries[x] * 10));
        }
        EXPECT_EQ(decode_onto(board, image, {}), expected);
    }
}

TEST(Rows, BrightnessScalesEachValueAndTruncates)
{
    struct Case {
        std::uint16_t brightness;
        std::vector<int> red_green_blue;
    };
    // At 33 per cent, 99 gives 32.67, 128 gives 42.24 and 255 gives 84.15; the fractions are
    // dropped.
    for (const Case& c : {Case{33, {32, 42, 84}}, Case{50, {49, 64, 127}}, Case{100, {99, 128, 255}}}) {
        MemoryBoard board;
        ViewOptions options;
        options.brightness = c.brightness;
        const auto writes = decode_onto(board, picture(1, 1, 24, {{255, 128, 99}}), options);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ((std::vector<int>{writes[0].red, writes[0].green, writes[0].blue}), c.red_green_blue);
    }
}

TEST(Rows, QuarterSizeScalesTheAverageNotTheValues)
{
    MemoryBoard board;
    ViewOptions options = quarter();
    options.brightness = 50;
    // The blues sum to 8, average 2, and halved give 1. Halving each value first would give 0 + 0
    // + 1 + 2 = 3, and an average of 0.
    const auto writes = decode_onto(board, picture(2, 2, 24, {{1, 0, 0, 1, 0, 0}, {2, 0, 0, 4, 0, 0}}), options);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].blue, 1);
}

// Each sample is the average of a square of two by two; past the right edge
// and below a height of one the square is filled with zeros, and an odd last
// row is paired with the row before it.
TEST(Rows, QuarterSizeAveragesSquaresOfTwoByTwo)
{
    struct Case {
        const char* what;
        BmpImage image;
        std::vector<PixelWrite> writes;
    };
    const auto greys = [](BmpImage image) {
        image.palette = grey_palette(256);
        return image;
    };
    // The divisor stays 4 where zeros fill the square: in the row of odd width the last blue is
    // (70 + 71) / 4 = 35. With an odd height the middle row is used twice: (16 + 20 + 32 + 36) / 4
    // = 26.
    const std::vector<Case> cases = {
        {"indexed pairs",
         greys(picture(4, 4, 8, {{0, 4, 8, 12}, {16, 20, 24, 28}, {32, 36, 40, 44}, {48, 52, 56, 60}})),
         {grey_at(0, 1, 10), grey_at(1, 1, 18), grey_at(0, 0, 42), grey_at(1, 0, 50)}},
        {"a direct row of odd width",
         picture(3, 2, 24, {{10, 20, 30, 40, 50, 60, 70, 80, 90}, {11, 21, 31, 41, 51, 61, 71, 81, 91}}),
         {{0, 0, 45, 35, 25}, {1, 0, 45, 40, 35}}},
        {"an odd height",
         greys(picture(3, 3, 8, {{0, 4, 8}, {16, 20, 24}, {32, 36, 40}})),
         {grey_at(0, 1, 10), grey_at(1, 1, 8), grey_at(0, 0, 26), grey_at(1, 0, 16)}},
        {"a height of one", greys(picture(2, 1, 8, {{40, 80}})), {grey_at(0, 0, 30)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBoard board;
        EXPECT_EQ(decode_onto(board, c.image, quarter()), c.writes);
    }
}

// The zeros past a row's end and behind a missing row are the picture's
// own, not what an earlier picture decoded in the same process left there.
TEST(Rows, QuarterSizeZerosHoldAfterAWiderPicture)
{
    MemoryBoard wider_board;
    // Run only for what it could leave behind: old samples would raise the sums below, where the
    // first blue is (10 + 40) / 4 = 12.
    decode_onto(wider_board, patterned_picture(90, 3, 24), quarter());
    MemoryBoard board;
    const auto writes = decode_onto(board, picture(3, 1, 24, {{10, 20, 30, 40, 50, 60, 70, 80, 90}}), quarter());
    EXPECT_EQ(writes, (std::vector<PixelWrite>{{0, 0, 22, 17, 12}, {1, 0, 22, 20, 17}}));
}

TEST(Rows, QuarterSizePackedRowsAverageEachSlotWithItsLeftNeighbour)
{
    MemoryBoard board;
    BmpImage image = picture(8, 2, 4, {{0x12, 0x34, 0x9A, 0xBC}, {0x56, 0x78, 0xDE, 0xF0}});
    image.palette = grey_palette(16, 10);
    // Every slot is written, so two land on one pixel and the later one stays. A byte's first slot
    // has zeros as its left neighbour, even inside the row: slot 2 gives (30 + 70) / 4 = 25, slot
    // 3 (30 + 40 + 70 + 80) / 4 = 55.
    const auto writes = decode_onto(board, image, quarter());
    ASSERT_EQ(writes.size(), 8u);
    EXPECT_EQ(std::vector<PixelWrite>(writes.begin(), writes.begin() + 4),
              (std::vector<PixelWrite>{grey_at(0, 0, 15), grey_at(0, 0, 35), grey_at(1, 0, 25), grey_at(1, 0, 55)}));
    EXPECT_EQ(board.pixel(0, 0)[0], 35);
}

TEST(Rows, DirectRowsIgnoreAColorTable)
{
    MemoryBoard board;
    BmpImage image = picture(3, 1, 24, {{1, 2, 3, 4, 5, 6, 7, 8, 9}});
    image.colors_used = 5;
    // No entry matches a pixel of the row, so a table taken for pixels or used for lookup would
    // show in the writes.
    image.palette = {{{99, 99, 99, 0}}, {{98, 98, 98, 0}}, {{97, 97, 97, 0}}, {{1, 1, 1, 0}}, {{2, 2, 2, 0}}};
    EXPECT_EQ(decode_onto(board, image, {}),
              (std::vector<PixelWrite>{{0, 0, 3, 2, 1}, {1, 0, 6, 5, 4}, {2, 0, 9, 8, 7}}));
}

TEST(Rows, SixteenAndThirtyTwoBitsAreDirectColor)
{
    MemoryBoard board;
    // 5-5-5: red 31, green 0, blue 1 / red 0, green 16, blue 31.
    const auto sixteen = decode_onto(board, picture(2, 1, 16, {{0x01, 0x7C, 0x1F, 0x02}}), {});
    // Five bits widen to the full range: 31 becomes 255 and 16 becomes 132, where a shift by three
    // alone would give 248 and 128.
    EXPECT_EQ(sixteen, (std::vector<PixelWrite>{{0, 0, 255, 0, 8}, {1, 0, 0, 132, 255}}));
    board.accesses.clear();
    // The fourth byte of each pixel, 99 here, reaches no channel.
    const auto thirty_two = decode_onto(board, picture(2, 1, 32, {{1, 2, 3, 99, 4, 5, 6, 99}}), {});
    EXPECT_EQ(thirty_two, (std::vector<PixelWrite>{{0, 0, 3, 2, 1}, {1, 0, 6, 5, 4}}));
    board.accesses.clear();
    const auto quartered =
        decode_onto(board, picture(2, 2, 32, {{4, 0, 0, 0, 8, 0, 0, 0}, {12, 0, 0, 0, 16, 0, 0, 0}}), quarter());
    EXPECT_EQ(quartered, (std::vector<PixelWrite>{{0, 0, 0, 0, 10}}));
}

TEST(Rows, NothingIsDrawnForAHeightOfZero)
{
    // Both header sizes are tried, each with a full palette, so that the height is what leaves
    // nothing to draw.
    for (std::uint32_t header_size : {40u, 12u}) {
        MemoryBoard board;
        BmpImage image = picture(2, 0, 8, {});
        image.header_size = header_size;
        image.palette = grey_palette(256);
        EXPECT_TRUE(decode_onto(board, image, {}).empty());
    }
}

}  // namespace
