// The port sequences of the board operations, access by access.
#include "driver/options.hpp"
#include "support/memory_board.hpp"

#include <gtest/gtest.h>

namespace {

using Kind = PortAccess::Kind;

PortAccess byte_out(std::uint16_t port, std::uint16_t value) { return {Kind::byte_write, port, value}; }
PortAccess word_out(std::uint16_t port, std::uint16_t value) { return {Kind::word_write, port, value}; }
PortAccess byte_in(std::uint16_t port, std::uint16_t value) { return {Kind::byte_read, port, value}; }

std::vector<PortAccess> register_writes()
{
    const std::uint8_t pairs[15][2] = {{0x00, 0x6B}, {0x01, 0x50}, {0x02, 0x5B}, {0x03, 0x0E}, {0x04, 0x1A},
                                       {0x05, 0x02}, {0x06, 0x19}, {0x07, 0x19}, {0x08, 0x80}, {0x09, 0x0F},
                                       {0x0C, 0xFF}, {0x0D, 0xFF}, {0x1B, 0x01}, {0x1E, 0x8C}, {0x1F, 0x00}};
    std::vector<PortAccess> writes;
    for (const auto& pair : pairs) {
        writes.push_back(byte_out(0xD0, pair[0]));
        writes.push_back(byte_out(0xD2, pair[1]));
    }
    return writes;
}

TEST(BoardControl, WithoutClearWritesRegistersModeAndBiosCalls)
{
    struct Case {
        std::uint8_t mode;
        bool mode_written;
        std::vector<std::string> bios_calls;
    };
    const std::vector<Case> cases = {
        {0, true, {"start text"}},
        {1, true, {"start text"}},
        {2, true, {}},
        {3, true, {"stop text", "stop graphics"}},
        {0xFE, true, {}},
        {0xFF, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        MemoryBoard board;
        EXPECT_EQ(board_control(c.mode, 0), 0);
        std::vector<PortAccess> expected = register_writes();
        if (c.mode_written) {
            expected.push_back(byte_out(0xDE, c.mode));
        }
        EXPECT_EQ(board.accesses, expected);
        EXPECT_EQ(board.bios_calls, c.bios_calls);
    }
}

TEST(BoardControl, ClearSequenceCoversTheFrameInGroupsOfFour)
{
    MemoryBoard board;
    for (auto& row : board.state().frame) {
        for (auto& pixel : row) {
            pixel[0] = pixel[1] = pixel[2] = 0x55;
        }
    }
    EXPECT_EQ(board_control(1, 1), 0);
    const std::vector<PortAccess>& accesses = board.accesses;
    ASSERT_EQ(accesses.size(), 30u + 128160u + 1u);
    const std::vector<PortAccess> first(accesses.begin() + 30, accesses.begin() + 35);
    EXPECT_EQ(first, (std::vector<PortAccess>{word_out(0xD4, 0), word_out(0xD6, 0), word_out(0xD8, 0),
                                              word_out(0xD6, 1), word_out(0xD8, 0)}));
    std::size_t column_writes = 0;
    std::uint16_t last_column = 0;
    std::uint16_t last_row = 0;
    for (std::size_t i = 30; i < 30 + 128160; ++i) {
        ASSERT_EQ(accesses[i].kind, Kind::word_write);
        if (accesses[i].port == 0xD4) {
            EXPECT_EQ(accesses[i].value, 4 * column_writes);
            ++column_writes;
            last_column = accesses[i].value;
        } else if (accesses[i].port == 0xD6) {
            last_row = accesses[i].value;
        }
    }
    EXPECT_EQ(column_writes, 160u);
    EXPECT_EQ(last_column, 636);
    EXPECT_EQ(last_row, 399);
    EXPECT_EQ(accesses.back(), byte_out(0xDE, 1));
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::uint8_t* pixel = board.pixel(x, y);
            ASSERT_EQ(pixel[0] | pixel[1] | pixel[2], 0) << x << ", " << y;
        }
    }
}

TEST(BoardControl, BoardStartClearsUnlessTheFrameIsKept)
{
    for (std::int16_t keep : {0, 1}) {
        MemoryBoard board;
        view_options = ViewOptions{};
        view_options.keep_frame = keep;
        board_start();
        EXPECT_EQ(board.accesses.size(), keep != 0 ? 31u : 31u + 128160u);
        EXPECT_EQ(board.accesses.back(), byte_out(0xDE, 1));
        EXPECT_EQ(board.bios_calls, std::vector<std::string>{"start text"});
    }
    view_options = ViewOptions{};
}

TEST(Primitives, BoundedPixelsAtAndPastEachEdge)
{
    struct Case {
        std::int16_t x, y;
        std::int16_t result;
        std::vector<PortAccess> accesses;
    };
    const std::vector<Case> cases = {
        {639, 399, 0,
         {word_out(0xD4, 639), word_out(0xD6, 399), byte_out(0xD8, 1), byte_out(0xDA, 2), byte_out(0xDC, 3)}},
        {0, 0, 0, {word_out(0xD4, 0), word_out(0xD6, 0), byte_out(0xD8, 1), byte_out(0xDA, 2), byte_out(0xDC, 3)}},
        {640, 0, -1, {}},
        {-1, 0, -1, {}},
        {-32768, 5, -1, {}},
        {0, 400, -1, {word_out(0xD4, 0)}},
        {7, -1, -1, {word_out(0xD4, 7)}},
        {639, 32767, -1, {word_out(0xD4, 639)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        MemoryBoard board;
        EXPECT_EQ(put_pixel(c.x, c.y, 1, 2, 3), c.result);
        EXPECT_EQ(board.accesses, c.accesses);
        // The blends share the addressing step.
        for (auto blend : {put_pixel_max, put_pixel_min}) {
            board.accesses.clear();
            EXPECT_EQ(blend(c.x, c.y, 1, 2, 3), c.result);
            const std::size_t addressing = c.result == 0 ? 2 : c.accesses.size();
            ASSERT_GE(board.accesses.size(), addressing);
            EXPECT_EQ(std::vector<PortAccess>(board.accesses.begin(), board.accesses.begin() + addressing),
                      std::vector<PortAccess>(c.accesses.begin(), c.accesses.begin() + addressing));
        }
    }
}

TEST(Primitives, MaximumAndMinimumBlends)
{
    MemoryBoard board;
    put_pixel(10, 20, 200, 50, 90);
    board.accesses.clear();
    EXPECT_EQ(put_pixel_max(10, 20, 100, 50, 255), 0);
    EXPECT_EQ(board.accesses, (std::vector<PortAccess>{word_out(0xD4, 10), word_out(0xD6, 20), byte_in(0xD8, 200),
                                                       byte_in(0xDA, 50), byte_out(0xDA, 50), byte_in(0xDC, 90),
                                                       byte_out(0xDC, 255)}));
    EXPECT_EQ(std::vector<int>(board.pixel(10, 20), board.pixel(10, 20) + 3), (std::vector<int>{200, 50, 255}));

    put_pixel(10, 20, 200, 50, 90);
    board.accesses.clear();
    EXPECT_EQ(put_pixel_min(10, 20, 100, 50, 255), 0);
    EXPECT_EQ(board.accesses, (std::vector<PortAccess>{word_out(0xD4, 10), word_out(0xD6, 20), byte_in(0xD8, 200),
                                                       byte_out(0xD8, 100), byte_in(0xDA, 50), byte_out(0xDA, 50),
                                                       byte_in(0xDC, 90)}));
    EXPECT_EQ(std::vector<int>(board.pixel(10, 20), board.pixel(10, 20) + 3), (std::vector<int>{100, 50, 90}));
}

TEST(Primitives, UnboundedOperationsMakeNoRangeTest)
{
    MemoryBoard board;
    EXPECT_EQ(put_pixel_raw(700, -3, 9, 8, 7), 0);
    EXPECT_EQ(board.accesses, (std::vector<PortAccess>{word_out(0xD4, 700), word_out(0xD6, 0xFFFD), byte_out(0xD8, 9),
                                                       byte_out(0xDA, 8), byte_out(0xDC, 7)}));
    board.accesses.clear();
    put_channel(Channel::green, 3, 4, 77);
    EXPECT_EQ(board.accesses,
              (std::vector<PortAccess>{word_out(0xD4, 3), word_out(0xD6, 4), byte_out(0xDA, 77)}));
    board.accesses.clear();
    EXPECT_EQ(get_channel(Channel::green, 3, 4), 77);
    EXPECT_EQ(get_channel(Channel::red, 3, 4), 0);
    EXPECT_EQ(get_channel(Channel::blue, 700, 4), 0);
    EXPECT_EQ(board.accesses.size(), 9u);
    EXPECT_EQ(board.accesses[2], byte_in(0xDA, 77));
}

} // namespace
