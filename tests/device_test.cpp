// The simulated board: the device model and its state file.
#include "sim/device.hpp"
#include "sim/state_file.hpp"
#include "support/files.hpp"
#include "support/programs.hpp"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Device {
    Device() : state(std::make_unique<BoardState>()), ports(*state) { power_on(*state); }
    std::unique_ptr<BoardState> state;
    SimulatedPorts ports;

    void select(std::uint16_t x, std::uint16_t y)
    {
        ports.out_word(0xD4, x);
        ports.out_word(0xD6, y);
    }
};

TEST(Device, ChannelsOfTheSelectedPixelAreWrittenAndReadBack)
{
    Device device;
    device.select(639, 399);
    device.ports.out_byte(0xD8, 11);
    device.ports.out_byte(0xDA, 22);
    device.ports.out_byte(0xDC, 33);
    EXPECT_EQ(device.state->frame[399][639][0], 11);
    EXPECT_EQ(device.state->frame[399][639][1], 22);
    EXPECT_EQ(device.state->frame[399][639][2], 33);
    EXPECT_EQ(device.ports.in_byte(0xDA), 22);
    device.select(0, 0);
    EXPECT_EQ(device.ports.in_byte(0xDC), 0);
    EXPECT_EQ(device.state->byte_writes, 3u);
    EXPECT_EQ(device.state->word_writes, 4u);
    EXPECT_EQ(device.state->byte_reads, 2u);
}

TEST(Device, SelectionsOutsideTheFrameAreIgnoredAndReadZero)
{
    Device device;
    const BoardState before = *device.state;
    for (auto [x, y] : {std::pair<std::uint16_t, std::uint16_t>{640, 0}, {0, 400}, {0xFFFF, 0xFFFF}}) {
        device.select(x, y);
        device.ports.out_byte(0xD8, 1);
        device.ports.out_word(0xD8, 0);
        EXPECT_EQ(device.ports.in_byte(0xD8), 0);
    }
    EXPECT_EQ(std::memcmp(device.state->frame, before.frame, sizeof before.frame), 0);
}

TEST(Device, AZeroWordOnRedClearsFourPixelsWithinTheRow)
{
    Device device;
    std::memset(device.state->frame, 0x77, sizeof device.state->frame);
    device.select(636, 5);
    device.ports.out_word(0xD8, 0);
    device.select(638, 6);
    device.ports.out_word(0xD8, 0);
    device.select(8, 7);
    device.ports.out_word(0xD8, 0x0100);  // only a zero word clears
    for (int x = 630; x < 640; ++x) {
        EXPECT_EQ(device.state->frame[5][x][1], x >= 636 ? 0 : 0x77) << x;
        EXPECT_EQ(device.state->frame[6][x][2], x >= 638 ? 0 : 0x77) << x;
    }
    EXPECT_EQ(device.state->frame[7][8][0], 0x77);
    EXPECT_EQ(device.state->frame[4][636][0], 0x77);
}

TEST(Device, RegistersModeAndBios)
{
    Device device;
    device.ports.out_byte(0xD0, 0x1E);
    device.ports.out_byte(0xD2, 0x8C);
    device.ports.out_byte(0xD0, 0x40);  // no such register
    device.ports.out_byte(0xD2, 0x99);
    device.ports.out_byte(0xDE, 3);
    EXPECT_EQ(device.state->registers[0x1E], 0x8C);
    EXPECT_EQ(device.state->mode, 3);
    for (std::uint8_t value : device.state->registers) {
        EXPECT_NE(value, 0x99);
    }
    SimulatedCrtBios bios(*device.state);
    bios.stop_text_display();
    bios.stop_graphics_display();
    EXPECT_EQ(device.state->text_display_on, 0);
    EXPECT_EQ(device.state->graphics_display_on, 0);
    bios.start_text_display();
    EXPECT_EQ(device.state->text_display_on, 1);
}

TEST(Device, AnAccessTimeSlowsEveryAccessToTheBoardsPace)
{
    auto state = std::make_unique<BoardState>();
    power_on(*state);
    SimulatedPorts paced(*state, 200'000);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        paced.out_word(0xD4, 1);
        paced.out_byte(0xD8, 2);
        paced.in_byte(0xD8);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(29 * 200));
    EXPECT_EQ(state->frame[0][1][0], 2);
}

TEST(StateFile, AMissingFileIsCreatedPoweredOnAndKeepsWhatIsDrawn)
{
    ScratchDirectory directory;
    BoardFile board;
    BoardText why;
    ASSERT_TRUE(open_board_file(directory.board().c_str(), BoardAccess::read_write, board, why)) << why.text;
    EXPECT_EQ(board.state->mode, 0);
    EXPECT_EQ(board.state->text_display_on, 1);
    EXPECT_EQ(board.state->frame[123][456][1], 0);
    board.state->frame[123][456][1] = 42;
    board.state->mode = 1;
    munmap(board.state, BOARD_STATE_SIZE);
    close(board.descriptor);

    BoardFile again;
    ASSERT_TRUE(open_board_file(directory.board().c_str(), BoardAccess::read_only, again, why)) << why.text;
    EXPECT_EQ(again.state->frame[123][456][1], 42);
    EXPECT_EQ(again.state->mode, 1);
    munmap(again.state, BOARD_STATE_SIZE);
    close(again.descriptor);
}

TEST(StateFile, ForeignFilesAreRefusedAndLeftAsTheyWere)
{
    ScratchDirectory directory;
    std::vector<std::uint8_t> good(BOARD_STATE_SIZE);
    power_on(*reinterpret_cast<BoardState*>(good.data()));
    std::vector<std::uint8_t> other_version = good;
    other_version[8] = 2;
    std::vector<std::uint8_t> other_magic = good;
    other_magic[0] = 'X';
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    const std::vector<std::vector<std::uint8_t>> foreign = {
        {}, {'h', 'o', 's', 't', '\n'}, other_version, other_magic, longer,
        std::vector<std::uint8_t>(good.begin(), good.end() - 1)};
    for (const auto& bytes : foreign) {
        SCOPED_TRACE(bytes.size());
        const std::string path = directory.write("foreign", bytes);
        for (BoardAccess access : {BoardAccess::read_write, BoardAccess::read_only}) {
            BoardFile board;
            BoardText why;
            EXPECT_FALSE(open_board_file(path.c_str(), access, board, why));
            EXPECT_EQ(std::string(why.text).rfind(path + ": not a board state file", 0), 0u) << why.text;
        }
        EXPECT_EQ(read_file(path), std::string(bytes.begin(), bytes.end()));
    }
    BoardFile board;
    BoardText why;
    EXPECT_FALSE(open_board_file(directory.path().c_str(), BoardAccess::read_write, board, why));
    EXPECT_FALSE(open_board_file("/nonexistent-dir/x.board", BoardAccess::read_write, board, why));
    EXPECT_STREQ(why.text, "/nonexistent-dir/x.board: cannot create board state file: No such file or directory");
}

TEST(StateFile, DefaultPathFollowsTheEnvironment)
{
    char path[BOARD_PATH_SIZE];
    setenv("LUMARCA_BOARD", "/x/named.board", 1);
    ASSERT_TRUE(default_board_path(path));
    EXPECT_STREQ(path, "/x/named.board");
    unsetenv("LUMARCA_BOARD");
    setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    ASSERT_TRUE(default_board_path(path));
    EXPECT_STREQ(path, "/run/user/7/lumarca.board");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", "/var/tmp", 1);
    ASSERT_TRUE(default_board_path(path));
    EXPECT_EQ(std::string(path), "/var/tmp/lumarca-" + std::to_string(getuid()) + ".board");
    unsetenv("TMPDIR");
    ASSERT_TRUE(default_board_path(path));
    EXPECT_EQ(std::string(path), "/tmp/lumarca-" + std::to_string(getuid()) + ".board");
    setenv("LUMARCA_BOARD", std::string(5000, 'x').c_str(), 1);
    EXPECT_FALSE(default_board_path(path));
    unsetenv("LUMARCA_BOARD");
}

} // namespace
