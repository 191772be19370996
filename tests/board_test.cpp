// The port sequences of the board operations, access by access.
#include "driver/options.hpp"
#include "support/printers.hpp"
#include "support/texts.hpp"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Kind = PortAccess::Kind;

PortAccess byte_out(std::uint16_t port, std::uint16_t value) { return {Kind::byte_write, port, value}; }
PortAccess word_out(std::uint16_t port, std::uint16_t value) { return {Kind::word_write, port, value}; }
PortAccess byte_in(std::uint16_t port, std::uint16_t value) { return {Kind::byte_read, port, value}; }

std::vector<PortAccess> register_writes()
{
    const std::uint8_t pairs[15][2] = {{0x00, 0x6B},
                                       {0x01, 0x50},
                                       {0x02, 0x5B},
                                       {0x03, 0x0E},
                                       {0x04, 0x1A},
                                       {0x05, 0x02},
                                       {0x06, 0x19},
                                       {0x07, 0x19},
                                       {0x08, 0x80},
                                       {0x09, 0x0F},
                                       {0x0C, 0xFF},
                                       {0x0D, 0xFF},
                                       {0x1B, 0x01},
                                       {0x1E, 0x8C},
                                       {0x1F, 0x00}};
    std::vector<PortAccess> writes;
    for (const auto& pair : pairs) {
        writes.push_back(byte_out(BOARD_PORT_INDEX, pair[0]));
        writes.push_back(byte_out(BOARD_PORT_DATA, pair[1]));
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
            expected.push_back(byte_out(BOARD_PORT_MODE, c.mode));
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
            pixel[0] = pixel[1] = pixel[2] = intensity_of(0x55);
        }
    }
    EXPECT_EQ(board_control(1, 1), 0);
    const std::vector<PortAccess>& accesses = board.accesses;
    ASSERT_EQ(accesses.size(), REGISTER_BYTE_WRITES + CLEAR_WORD_WRITES + 1u);
    const std::vector<PortAccess> first(accesses.begin() + REGISTER_BYTE_WRITES,
                                        accesses.begin() + REGISTER_BYTE_WRITES + 5);
    EXPECT_EQ(first,
              (std::vector<PortAccess>{word_out(BOARD_PORT_X, 0),
                                       word_out(BOARD_PORT_Y, 0),
                                       word_out(BOARD_PORT_RED, 0),
                                       word_out(BOARD_PORT_Y, 1),
                                       word_out(BOARD_PORT_RED, 0)}));
    std::size_t column_writes = 0;
    std::uint16_t last_column = 0;
    std::uint16_t last_row = 0;
    for (std::size_t i = REGISTER_BYTE_WRITES; i < REGISTER_BYTE_WRITES + CLEAR_WORD_WRITES; ++i) {
        ASSERT_EQ(accesses[i].kind, Kind::word_write);
        if (accesses[i].port == BOARD_PORT_X) {
            EXPECT_EQ(accesses[i].value, 4 * column_writes);
            ++column_writes;
            last_column = accesses[i].value;
        } else if (accesses[i].port == BOARD_PORT_Y) {
            last_row = accesses[i].value;
        }
    }
    EXPECT_EQ(column_writes, 160u);
    EXPECT_EQ(last_column, 636);
    EXPECT_EQ(last_row, 399);
    EXPECT_EQ(accesses.back(), byte_out(BOARD_PORT_MODE, 1));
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
        EXPECT_EQ(board.accesses.size(), keep != 0 ? SETUP_BYTE_WRITES : SETUP_BYTE_WRITES + CLEAR_WORD_WRITES);
        EXPECT_EQ(board.accesses.back(), byte_out(BOARD_PORT_MODE, 1));
        EXPECT_EQ(board.bios_calls, std::vector<std::string>{"start text"});
    }
}

TEST(Primitives, BoundedPixelsAtAndPastEachEdge)
{
    struct Case {
        std::int16_t x, y;
        std::int16_t result;
        std::vector<PortAccess> accesses;
    };
    const std::vector<Case> cases = {
        {639,
         399,
         0,
         {word_out(BOARD_PORT_X, 639),
          word_out(BOARD_PORT_Y, 399),
          byte_out(BOARD_PORT_RED, 1),
          byte_out(BOARD_PORT_GREEN, 2),
          byte_out(BOARD_PORT_BLUE, 3)}},
        {0,
         0,
         0,
         {word_out(BOARD_PORT_X, 0),
          word_out(BOARD_PORT_Y, 0),
          byte_out(BOARD_PORT_RED, 1),
          byte_out(BOARD_PORT_GREEN, 2),
          byte_out(BOARD_PORT_BLUE, 3)}},
        {640, 0, -1, {}},
        {-1, 0, -1, {}},
        {-32768, 5, -1, {}},
        {0, 400, -1, {word_out(BOARD_PORT_X, 0)}},
        {7, -1, -1, {word_out(BOARD_PORT_X, 7)}},
        {639, 32767, -1, {word_out(BOARD_PORT_X, 639)}},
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

// Over a pixel of 200, 50, 90, a blend with 100, 50, 255 reads each channel
// and writes the new value unless the old one wins; an equal one is written.
TEST(Primitives, MaximumAndMinimumBlends)
{
    struct Case {
        const char* blend;
        std::int16_t (*put)(std::int16_t, std::int16_t, std::uint8_t, std::uint8_t, std::uint8_t);
        std::vector<PortAccess> channel_accesses;
        std::vector<int> pixel;
    };
    const std::vector<Case> cases = {
        {"max",
         put_pixel_max,
         {byte_in(BOARD_PORT_RED, 200),
          byte_in(BOARD_PORT_GREEN, 50),
          byte_out(BOARD_PORT_GREEN, 50),
          byte_in(BOARD_PORT_BLUE, 90),
          byte_out(BOARD_PORT_BLUE, 255)},
         {200, 50, 255}},
        {"min",
         put_pixel_min,
         {byte_in(BOARD_PORT_RED, 200),
          byte_out(BOARD_PORT_RED, 100),
          byte_in(BOARD_PORT_GREEN, 50),
          byte_out(BOARD_PORT_GREEN, 50),
          byte_in(BOARD_PORT_BLUE, 90)},
         {100, 50, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blend);
        MemoryBoard board;
        put_pixel(10, 20, 200, 50, 90);
        board.accesses.clear();
        EXPECT_EQ(c.put(10, 20, 100, 50, 255), 0);
        std::vector<PortAccess> expected{word_out(BOARD_PORT_X, 10), word_out(BOARD_PORT_Y, 20)};
        expected.insert(expected.end(), c.channel_accesses.begin(), c.channel_accesses.end());
        EXPECT_EQ(board.accesses, expected);
        EXPECT_EQ(std::vector<int>(board.pixel(10, 20), board.pixel(10, 20) + 3), c.pixel);
    }
}

TEST(Primitives, UnboundedOperationsMakeNoRangeTest)
{
    MemoryBoard board;
    EXPECT_EQ(put_pixel_raw(700, -3, 9, 8, 7), 0);
    EXPECT_EQ(board.accesses,
              (std::vector<PortAccess>{word_out(BOARD_PORT_X, 700),
                                       word_out(BOARD_PORT_Y, 0xFFFD),
                                       byte_out(BOARD_PORT_RED, 9),
                                       byte_out(BOARD_PORT_GREEN, 8),
                                       byte_out(BOARD_PORT_BLUE, 7)}));
    board.accesses.clear();
    put_channel(Channel::green, 3, 4, 77);
    EXPECT_EQ(board.accesses,
              (std::vector<PortAccess>{
                  word_out(BOARD_PORT_X, 3), word_out(BOARD_PORT_Y, 4), byte_out(BOARD_PORT_GREEN, 77)}));
    board.accesses.clear();
    EXPECT_EQ(get_channel(Channel::green, 3, 4), 77);
    EXPECT_EQ(get_channel(Channel::red, 3, 4), 0);
    EXPECT_EQ(get_channel(Channel::blue, 700, 4), 0);
    EXPECT_EQ(board.accesses.size(), 9u);
    EXPECT_EQ(board.accesses[2], byte_in(BOARD_PORT_GREEN, 77));
}

// A board handed over without a CRT BIOS is not connected: the pixel
// primitives leave its ports alone and count the pixel as not drawn.
TEST(Primitives, BeforeTheBoardIsConnectedMakeNoAccess)
{
    MemoryBoard board;
    board_use({PortSink::port_io, &board, nullptr});
    EXPECT_EQ(put_pixel(1, 2, 3, 4, 5), -1);
    EXPECT_EQ(put_pixel_raw(1, 2, 3, 4, 5), -1);
    EXPECT_EQ(put_pixel_max(1, 2, 3, 4, 5), -1);
    EXPECT_EQ(put_pixel_min(1, 2, 3, 4, 5), -1);
    put_channel(Channel::red, 1, 2, 3);
    EXPECT_EQ(get_channel(Channel::red, 1, 2), 0);
    EXPECT_EQ(board.accesses, std::vector<PortAccess>{});
}

// Raises SIGUSR1 from inside the first port access it passes on.
class SignallingPorts final : public PortIo {
public:
    explicit SignallingPorts(PortIo& ports) : ports_(ports) {}
    void out_byte(std::uint16_t port, std::uint8_t value) override
    {
        signal_once();
        ports_.out_byte(port, value);
    }
    void out_word(std::uint16_t port, std::uint16_t value) override
    {
        signal_once();
        ports_.out_word(port, value);
    }
    std::uint8_t in_byte(std::uint16_t port) override
    {
        signal_once();
        return ports_.in_byte(port);
    }

private:
    void signal_once()
    {
        if (!signalled_) {
            signalled_ = true;
            std::raise(SIGUSR1);
        }
    }
    PortIo& ports_;
    bool signalled_ = false;
};

MemoryBoard* signalled_board = nullptr;

// As the program's handlers do: held inside a sequence, acted on outside.
void end_with_access_count(int signal_number)
{
    if (board_sequence_running()) {
        board_hold_signal(signal_number);
        return;
    }
    _exit(static_cast<int>(signalled_board->accesses.size()));
}

// A handler that holds a signal and then lets it pass.
void hold_then_return(int signal_number)
{
    if (board_sequence_running()) {
        board_hold_signal(signal_number);
    }
}

// A signal that lands inside a pixel is acted on once the pixel is whole;
// should its handler let it pass then, the run still ends, as by that signal.
TEST(PrimitivesDeathTest, ASignalHeldInsideAPixelEndsTheRunOnceThePixelIsWhole)
{
    struct Case {
        const char* handler_kind;
        void (*handler)(int);
        int status;
    };
    const Case cases[] = {
        {"ends the run", end_with_access_count, 5},
        {"returns", hold_then_return, 128 + SIGUSR1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler_kind);
        EXPECT_EXIT(
            {
                MemoryBoard board;
                SignallingPorts ports(board);
                board_use({PortSink::port_io, &ports, &board});
                signalled_board = &board;
                std::signal(SIGUSR1, c.handler);
                put_pixel(10, 20, 1, 2, 3);
                std::_Exit(99);
            },
            testing::ExitedWithCode(c.status),
            "");
    }
}

// A row of pixels is one sequence: a signal waits for its end, also when
// a primitive that makes a sequence of its own is called inside it.
TEST(PrimitivesDeathTest, ASignalHeldInsideASequenceWaitsForItsEnd)
{
    EXPECT_EXIT(
        {
            MemoryBoard board;
            SignallingPorts ports(board);
            board_use({PortSink::port_io, &ports, &board});
            signalled_board = &board;
            std::signal(SIGUSR1, end_with_access_count);
            {
                const BoardSequence<PortIoPorts> sequence;
                sequence.put_pixel(10, 20, 1, 2, 3);
                put_pixel(11, 20, 1, 2, 3);
                if (!board_sequence_running()) {
                    std::_Exit(98);
                }
                sequence.put_pixel_max(12, 20, 1, 2, 3);
            }
            std::_Exit(99);
        },
        testing::ExitedWithCode(5 + 5 + 8),
        "");
}

}  // namespace
