// Placement: offsets, squares, clipping and tiles.
#include "render/placement.hpp"
#include "support/decode.hpp"

#include <gtest/gtest.h>

namespace {

BitmapLayout layout_of(std::int16_t width, std::int16_t height)
{
    BitmapLayout layout;
    layout.width = width;
    layout.height = height;
    return layout;
}

ViewOptions flags(const std::string& letters)
{
    ViewOptions options;
    for (char letter : letters) {
        switch (letter) {
        case 'c':
            options.center = 1;
            break;
        case 'u':
            options.upper = 1;
            break;
        case 'l':
            options.lower = 1;
            break;
        case 't':
            options.tiling = 1;
            break;
        case 'b':
            options.double_size = 1;
            break;
        case 's':
            options.quarter_size = 1;
            break;
        default:
            ADD_FAILURE() << letter;
        }
    }
    return options;
}

// A pixel placed as the row passes place each, in a sequence of its own.
void place_pixel(std::int16_t image_x, std::int16_t image_y, std::uint8_t blue, std::uint8_t green, std::uint8_t red,
                 const BitmapLayout& layout, std::int16_t x_offset, std::int16_t y_offset)
{
    BoardSequence<PortIoPorts> sequence;
    place_pixel(placement_of(layout, x_offset, y_offset), sequence, image_x, image_y, blue, green, red);
}

int count_pixels(MemoryBoard& board, int red, int green, int blue)
{
    int count = 0;
    for (const auto& row : board.state().frame) {
        for (const auto& pixel : row) {
            count += value_of(pixel[0]) == red && value_of(pixel[1]) == green && value_of(pixel[2]) == blue;
        }
    }
    return count;
}

TEST(Placement, OffsetsForEachPlacement)
{
    struct Case {
        std::int16_t width, height;
        std::string flags;
        std::int16_t x_offset, y_offset;
    };
    const std::vector<Case> cases = {
        {320, 200, "", 0, 0},
        {320, 200, "c", 160, 100},
        {320, 200, "cb", 0, 0},
        {640, 400, "cs", 160, 100},
        {800, 600, "c", -80, -100},
        {641, 1, "c", -1, 199},
        {101, 51, "u", 269, 0},
        {101, 51, "l", 269, 349},
        {101, 51, "t", 0, 0},
        {101, 51, "ls", 295, 375},
        {-32768, 1, "c", -16064, 199},  // 640 + 32768 cut to 16 bits
        {20000, 1, "cb", 13088, 199},   // 2 x 20000 cut to 16 bits
        {-3, -3, "cs", 320, 200},       // -3 / 2 truncates to -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " -" << c.flags);
        view_options = flags(c.flags);
        const PlacementOffsets offsets = compute_placement_offsets(layout_of(c.width, c.height));
        EXPECT_EQ(offsets.x_offset, c.x_offset);
        EXPECT_EQ(offsets.y_offset, c.y_offset);
    }
}

TEST(Placement, SizesAndClipping)
{
    MemoryBoard board;
    const BitmapLayout big = layout_of(800, 600);
    view_options = flags("c");
    place_pixel(79, 100, 1, 2, 3, big, -80, -100);
    place_pixel(80, 99, 1, 2, 3, big, -80, -100);
    place_pixel(80, 100, 1, 2, 3, big, -80, -100);
    place_pixel(719, 499, 4, 5, 6, big, -80, -100);
    place_pixel(720, 499, 4, 5, 6, big, -80, -100);
    EXPECT_EQ(board.pixel_writes(), (std::vector<PixelWrite>{{0, 0, 3, 2, 1}, {639, 399, 6, 5, 4}}));

    board.accesses.clear();
    view_options = flags("b");
    place_pixel(3, 4, 1, 2, 3, layout_of(10, 10), 0, 0);
    EXPECT_EQ(board.pixel_writes(),
              (std::vector<PixelWrite>{{6, 8, 3, 2, 1}, {7, 8, 3, 2, 1}, {6, 9, 3, 2, 1}, {7, 9, 3, 2, 1}}));

    board.accesses.clear();
    view_options = flags("s");
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        place_pixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 9, 9, 9, layout_of(640, 400), 0, 0);
    }
    EXPECT_EQ(board.pixel_writes(), std::vector<PixelWrite>(4, grey_at(0, 0, 9)));
}

TEST(Placement, TilesRepeatFromTheTopLeftWithTheMaximum)
{
    struct Case {
        std::int16_t width, height, image_x, image_y;
        std::string flags;
        int positions;
    };
    const std::vector<Case> cases = {
        {100, 150, 0, 0, "t", 21},
        {100, 150, 50, 100, "t", 12},
        {640, 400, 5, 5, "t", 1},
        {1000, 1000, 5, 5, "t", 1},
        {100, 150, 0, 0, "tb", 4 * 4 * 2},  // tiles of 200 x 300, squares of 2 x 2
        {1, 50, 0, 0, "ts", 16},            // no step across: the first column only
        {20000, 10, 0, 0, "tb", 4 * 20},    // 2 x 20000 is negative in 16 bits
        {32767, 32767, 0, 0, "t", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " -" << c.flags);
        MemoryBoard board;
        view_options = flags(c.flags);
        place_pixel(c.image_x, c.image_y, 10, 20, 30, layout_of(c.width, c.height), 0, 0);
        EXPECT_EQ(count_pixels(board, 30, 20, 10), c.positions);
    }
}

TEST(Placement, TilesNeverDarkenTheFrame)
{
    MemoryBoard board;
    put_pixel(100, 0, 50, 200, 0);
    view_options = flags("t");
    place_pixel(0, 0, 100, 100, 100, layout_of(100, 400), 0, 0);
    EXPECT_EQ(std::vector<int>(board.pixel(100, 0), board.pixel(100, 0) + 3), (std::vector<int>{100, 200, 100}));
    EXPECT_EQ(std::vector<int>(board.pixel(0, 0), board.pixel(0, 0) + 3), (std::vector<int>{100, 100, 100}));
}

TEST(Placement, SquaresClipSilentlyButASinglePixelOffTheScreenIsFatal)
{
    MemoryBoard board;
    plot_block(639, 10, 1, 2, 3, 2);
    EXPECT_EQ(board.pixel_writes(), (std::vector<PixelWrite>{{639, 10, 3, 2, 1}, {639, 11, 3, 2, 1}}));
    board.accesses.clear();
    plot_block(5, 5, 1, 2, 3, 0);
    plot_block(5, 5, 1, 2, 3, -1);
    EXPECT_TRUE(board.accesses.empty());
    EXPECT_EXIT(plot_block(640, 0, 1, 2, 3, 1),
                testing::ExitedWithCode(2),
                testing::Eq("scr.x = 640, scr.y = 0\nkelvo: Cannot plot pixel.\n"));
    EXPECT_EXIT(
        {
            BoardSequence<PortIoPorts> sequence;
            plot_block_max(sequence, 3, -1, 1, 2, 3, 1);
        },
        testing::ExitedWithCode(2),
        testing::Eq("scr.x = 3, scr.y = -1\nkelvo: Cannot plot (maxlight) pixel.\n"));
}

}  // namespace
