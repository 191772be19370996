// Ctrl-C at random moments of a run: always the break exit, and a board
// that holds only whole pixels of what was drawn.
#include "board/board.hpp"
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/programs.hpp"
#include "support/process.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace {

using namespace std::chrono;


// Every channel of every pixel is non-zero, so a pixel the break cut in half
// would show a zero beside a drawn channel.
std::array<std::uint8_t, 3> color_at(int x, int y)
{
    return {static_cast<std::uint8_t>(1 + x % 255), static_cast<std::uint8_t>(1 + y % 255),
            static_cast<std::uint8_t>(1 + (x + y) % 255)};
}

BmpImage full_screen_picture(std::uint16_t bit_count)
{
    BmpImage image{.width = 640, .height = 400, .bit_count = bit_count};
    if (bit_count == 8) {
        for (int i = 0; i < 256; ++i) {
            image.palette.push_back({static_cast<std::uint8_t>(1 + i / 2), static_cast<std::uint8_t>(1 + i / 3),
                                     static_cast<std::uint8_t>(1 + i / 4), 0});
        }
    }
    for (int file_row = 0; file_row < 400; ++file_row) {
        const int y = 399 - file_row;
        std::vector<std::uint8_t> row;
        for (int x = 0; x < 640; ++x) {
            if (bit_count == 8) {
                row.push_back(static_cast<std::uint8_t>(x + y));
            } else {
                const auto color = color_at(x, y);
                row.insert(row.end(), {color[2], color[1], color[0]});
            }
        }
        image.rows.push_back(row);
    }
    return image;
}

std::array<std::uint8_t, 3> expected_color(const BmpImage& image, int x, int y)
{
    if (image.bit_count != 8) {
        return color_at(x, y);
    }
    const auto& entry = image.palette[static_cast<std::size_t>((x + y) & 0xFF)];
    return {entry[2], entry[1], entry[0]};
}

void power_on_board(const std::string& path)
{
    std::vector<std::uint8_t> bytes(sizeof(BoardState));
    power_on(*reinterpret_cast<BoardState*>(bytes.data()));
    ScratchDirectory::write_file(path, bytes);
}

// The number of drawn pixels; fails on a pixel that is neither black nor
// the picture's own.
int drawn_pixels(const BoardState& board, const BmpImage& image, int scale)
{
    int drawn = 0;
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::uint8_t* pixel = board.frame[y][x];
            if (pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0) {
                continue;
            }
            const auto color = expected_color(image, x / scale, y / scale);
            if (!std::equal(color.begin(), color.end(), pixel)) {
                ADD_FAILURE() << "pixel " << x << ", " << y << " is " << int(pixel[0]) << " " << int(pixel[1]) << " "
                              << int(pixel[2]);
                return -1;
            }
            ++drawn;
        }
    }
    return drawn;
}

// The median time of a few whole runs from a powered-on board, within which
// the signals are sent: one run in a slow moment of a loaded machine would
// put most of them past the end.
microseconds median_run_time(const std::vector<std::string>& command, ProcessOptions options,
                             const std::string& board)
{
    options.interrupt_after.clear();
    std::vector<microseconds> times;
    for (int run = 0; run < 5; ++run) {
        power_on_board(board);
        const auto start = steady_clock::now();
        EXPECT_EQ(run_process(command, options).status, 0);
        times.push_back(duration_cast<microseconds>(steady_clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Variant {
    std::string flags;
    std::string file;
    int scale;  // screen pixels per picture pixel across
};

TEST(Break, AtRandomMomentsAlwaysEndsWithTheBreakExit)
{
    // Tiles blend with port reads, the listing writes both streams, doubled
    // squares write four pixels per sample.
    const std::vector<Variant> variants = {{"-ty", "p24.bmp", 1}, {"-i", "p8.bmp", 1}, {"-zb", "p24.bmp", 2}};
    ScratchDirectory directory;
    const BmpImage direct = full_screen_picture(24);
    const BmpImage indexed = full_screen_picture(8);
    directory.write("p24.bmp", encode_bmp(direct));
    directory.write("p8.bmp", encode_bmp(indexed));
    ProcessOptions options = on_board(directory);
    options.interrupt_after = CLEAR_SCREEN;

    std::vector<microseconds> run_time;
    for (const Variant& variant : variants) {
        run_time.push_back(median_run_time({KELVO, variant.flags, variant.file}, options, directory.board()));
    }
    std::string listing_escapes;
    for (int i = 0; i < 256; ++i) {
        listing_escapes += "\033[43m\033[36m\033[32m\033[31m\033[37m\033[m";
    }

    std::mt19937 random(20261220);
    int interrupted = 0;
    int cut_while_drawing = 0;
    const auto deadline = steady_clock::now() + seconds(60);
    for (int run = 0; run < 300 && steady_clock::now() < deadline; ++run) {
        const std::size_t which = static_cast<std::size_t>(run) % variants.size();
        const Variant& variant = variants[which];
        SCOPED_TRACE(testing::Message() << "run " << run << " " << variant.flags);
        power_on_board(directory.board());
        options.interrupt_delay =
            microseconds(std::uniform_int_distribution<long>(0, run_time[which].count() * 8 / 10)(random));
        const ProcessResult result = run_process({KELVO, variant.flags, variant.file}, options);
        const auto board = load_board(directory.board());
        ASSERT_NE(board, nullptr);
        if (result.status == 0) {
            // The run was over before the break reached it.
            EXPECT_EQ(result.err.find(BREAK_TEXT), std::string::npos);
            continue;
        }
        ASSERT_TRUE(result.interrupted);
        ++interrupted;
        ASSERT_EQ(result.status, 3);
        // The screen clearing, whole colour escapes of the listing, the break.
        ASSERT_GE(result.err.size(), CLEAR_SCREEN.size() + BREAK_TEXT.size());
        const std::size_t escapes_end = result.err.size() - BREAK_TEXT.size();
        ASSERT_EQ(result.err.substr(0, CLEAR_SCREEN.size()), CLEAR_SCREEN);
        ASSERT_EQ(result.err.substr(escapes_end), BREAK_TEXT);
        const std::string escapes = result.err.substr(CLEAR_SCREEN.size(), escapes_end - CLEAR_SCREEN.size());
        ASSERT_EQ(listing_escapes.substr(0, escapes.size()), escapes);
        if (variant.flags != "-i") {
            ASSERT_EQ(escapes, "");
        }
        EXPECT_EQ(board->mode, BOARD_MODE_RESET);
        EXPECT_EQ(board->text_display_on, 1);
        EXPECT_EQ(board->registers[0x1E], 0x8C);
        const int drawn = drawn_pixels(*board, variant.file == "p8.bmp" ? indexed : direct, variant.scale);
        ASSERT_GE(drawn, 0);
        // Each picture row is drawn whole, or not at all.
        EXPECT_EQ(drawn % (640 * variant.scale), 0);
        cut_while_drawing += drawn > 0 && drawn < 640 * 400;
    }
    EXPECT_GE(interrupted, 100);
    EXPECT_GE(cut_while_drawing, 20);
}

} // namespace

namespace {

TEST(Break, ABreakWhileTheBoardIsFirstMadeLeavesAWholeStateFile)
{
    ScratchDirectory directory;
    BmpImage image{.width = 2, .height = 2, .rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}};
    directory.write("p.bmp", encode_bmp(image));
    ProcessOptions options = on_board(directory);
    options.interrupt_after = CLEAR_SCREEN;
    std::mt19937 random(7);
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(run);
        std::filesystem::remove(directory.board());
        options.interrupt_delay = microseconds(std::uniform_int_distribution<long>(0, 300)(random));
        const ProcessResult result = run_process({KELVO, "p.bmp"}, options);
        ASSERT_TRUE(result.status == 3 || result.status == 0) << result.status;
        const auto board = load_board(directory.board());
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->mode, result.status == 3 ? BOARD_MODE_RESET : BOARD_MODE_START);
        for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
            EXPECT_EQ(entry.path().string().find(".new-"), std::string::npos) << entry.path();
        }
    }
}

} // namespace

namespace {

// kill, a closed terminal and the quit key end a draw as the break does,
// without its message, and then by the signal itself.
TEST(Break, OtherEndingSignalsResetTheBoardAndEndByTheSignal)
{
    ScratchDirectory directory;
    const BmpImage direct = full_screen_picture(24);
    directory.write("p24.bmp", encode_bmp(direct));
    ProcessOptions options = on_board(directory);
    options.interrupt_after = CLEAR_SCREEN;
    // Paced, the rows take some 10 ms, most of a run: a signal lands in a
    // row or between two, where without pacing the rows' 2 ms are missed
    // by the scheduling delays of a loaded machine.
    options.environment.emplace_back("LUMARCA_ACCESS_NS", "5");
    const auto run_time = median_run_time({KELVO, "p24.bmp"}, options, directory.board());

    std::mt19937 random(31);
    for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
        int cut_while_drawing = 0;
        for (int run = 0; run < 30; ++run) {
            SCOPED_TRACE(testing::Message() << "signal " << signal_number << ", run " << run);
            power_on_board(directory.board());
            options.interrupt_signal = signal_number;
            options.interrupt_delay =
                microseconds(std::uniform_int_distribution<long>(0, run_time.count() * 8 / 10)(random));
            const ProcessResult result = run_process({KELVO, "p24.bmp"}, options);
            const auto board = load_board(directory.board());
            ASSERT_NE(board, nullptr);
            ASSERT_EQ(result.err, CLEAR_SCREEN);
            if (result.status == 0) {
                continue;  // the run was over before the signal reached it
            }
            ASSERT_EQ(result.status, 128 + signal_number);
            EXPECT_EQ(board->mode, BOARD_MODE_RESET);
            EXPECT_EQ(board->registers[0x1E], 0x8C);
            const int drawn = drawn_pixels(*board, direct, 1);
            ASSERT_GE(drawn, 0);
            // A row is drawn whole before the signal is acted on, and the
            // board counts every access: two starts, the pixels, the reset.
            EXPECT_EQ(drawn % 640, 0);
            if (drawn > 0) {
                const auto pixels = static_cast<std::uint64_t>(drawn);
                EXPECT_EQ(board->byte_writes, 3 * SETUP_BYTE_WRITES + 3 * pixels);
                EXPECT_EQ(board->word_writes, 2 * CLEAR_WORD_WRITES + 2 * pixels);
                EXPECT_EQ(board->byte_reads, 0u);
            }
            cut_while_drawing += drawn > 0 && drawn < 640 * 400;
        }
        EXPECT_GT(cut_while_drawing, 0);
    }
}

TEST(Break, ABreakIgnoredByTheParentStaysIgnored)
{
    ScratchDirectory directory;
    BmpImage image{.width = 2, .height = 1, .rows = {{1, 2, 3, 4, 5, 6}}};
    directory.write("p.bmp", encode_bmp(image));
    ProcessOptions options = on_board(directory);
    // Paced, the two clears take a good half second.
    options.environment.emplace_back("LUMARCA_ACCESS_NS", "1000");
    options.interrupt_after = CLEAR_SCREEN;
    options.interrupt_delay = milliseconds(50);
    options.interrupt_ignored = true;
    const ProcessResult result = run_process({KELVO, "p.bmp"}, options);
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.err, CLEAR_SCREEN);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(load_board(directory.board())->mode, BOARD_MODE_START);
}

} // namespace
