// kelvo killed at exact instructions while the board takes a sequence:
// every reader, and the next run, finds the board as it was after a whole
// number of the run's sequences. gdb stops the run at the Nth time it
// enters a function, steps it some instructions on, and kills it there.
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/png_frame.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "tools/bmp_writer.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Every row of one colour, other than black, and other than the next
// picture's.
std::vector<std::uint8_t> rows_of_one_colour(std::uint8_t red)
{
    BmpImage image{.width = 640, .height = 400};
    for (int y = 0; y < 400; ++y) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < 640; ++x) {
            row.insert(row.end(), {static_cast<std::uint8_t>(1 + y % 250), 7, red});
        }
        image.rows.push_back(row);
    }
    return encode_bmp(image);
}

bool has_gdb() { return run_process({"sh", "-c", "command -v gdb"}).status == 0; }

// The board with first.bmp drawn on it, and second.bmp beside it for the
// run to be killed.
bool first_drawn_second_written(const ScratchDirectory& directory)
{
    directory.write("first.bmp", rows_of_one_colour(60));
    directory.write("second.bmp", rows_of_one_colour(200));
    return run_kelvo(directory, {"first.bmp"}).status == 0;
}

// kelvo run on picture until gdb has seen it enter the one function its
// name matches `entries` times and made `steps` more instructions, then
// killed; with no steps, killed as it enters. While it is stopped there,
// gdb runs while_stopped, a shell command, if there is one.
void kill_inside(const ScratchDirectory& directory, const std::string& picture, const std::string& function,
                 int entries, int steps, const std::vector<std::pair<std::string, std::string>>& environment = {},
                 const std::string& while_stopped = "")
{
    std::vector<std::string> command{"gdb", "-batch", "-nx", "-ex", "set pagination off"};
    command.insert(command.end(), {"-ex", "rbreak " + function, "-ex", "ignore 1 " + std::to_string(entries)});
    command.insert(command.end(), {"-ex", "run"});
    if (steps > 0) {
        command.insert(command.end(), {"-ex", "stepi " + std::to_string(steps)});
    }
    if (!while_stopped.empty()) {
        command.insert(command.end(), {"-ex", "shell " + while_stopped});
    }
    command.insert(command.end(), {"-ex", "kill", "--args", KELVO, picture});
    ProcessOptions options = on_board(directory);
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    const ProcessResult killed = run_process(command, options);
    ASSERT_NE(killed.out.find("Breakpoint 1,"), std::string::npos) << killed.out << killed.err;
    ASSERT_NE(killed.out.find("killed]"), std::string::npos) << killed.out << killed.err;
}

// The board each program finds: as a reader reads it, and as the next
// drawing run settles it in the file.
std::unique_ptr<BoardState> board_found(const ScratchDirectory& directory)
{
    auto read = load_board(directory.board());
    EXPECT_NE(read, nullptr);
    BoardPlace place{};
    BoardFile drawing;
    EXPECT_TRUE(named_board_place(directory.board().c_str(), place));
    EXPECT_EQ(open_board_file(place, {.use = BoardUse::draw}, drawing), BoardResult::done) << board_refusal();
    if (read != nullptr && drawing.state() != nullptr) {
        EXPECT_EQ(std::memcmp(read.get(), drawing.state(), BOARD_SHOWN_SIZE), 0)
            << "a reader and the next run find different boards";
    }
    return read;
}

// The loop that draws a row of 24-bit pixels on kelvo's own board, not its
// cold part: clones of its own with link-time optimisation, the function
// itself without (the sanitized build).
constexpr char ROW_PASS[] =
    "draw_row<DeviceSink<false>, [^[]*DirectRow<24> >[^[]*)\\( \\[clone \\.[a-z_]*\\.[0-9]\\]\\)*$";
constexpr char HAND_OVER[] = "hand_sequence_over";

struct Kill {
    const char* moment;
    const char* function;
    int entries;
    int steps;
};

// Killed inside the sequence the board is taking, the board is the one
// killed as that sequence's hand-over began: the same as a kill an
// instruction before it.
TEST(KilledRun, ABoardKilledWhileItTakesASequenceIsTheBoardBeforeIt)
{
    if (!has_gdb()) {
        GTEST_SKIP() << "gdb is not installed here (scripts/deps test installs it)";
    }
    const Kill kills[] = {
        {"while the first clear is copied", HAND_OVER, 0, 2000},
        {"while the second clear's rows are saved", HAND_OVER, 3, 600},
        {"while a row is saved", HAND_OVER, 40, 30},
        {"while a row is copied", HAND_OVER, 41, 300},
        {"as a row's sequence is marked ended", HAND_OVER, 42, 625},
    };
    for (bool traced : {false, true}) {
        for (const Kill& kill : kills) {
            SCOPED_TRACE(std::string(kill.moment) + (traced ? ", traced" : ""));
            ScratchDirectory directory;
            ASSERT_TRUE(first_drawn_second_written(directory));
            std::vector<std::pair<std::string, std::string>> environment;
            if (traced) {
                environment.emplace_back("LUMARCA_TRACE", directory.file("run.trace"));
            }
            const std::string before_board = read_file(directory.board());
            kill_inside(directory, "second.bmp", kill.function, kill.entries, 0, environment);
            const auto before = board_found(directory);
            ScratchDirectory::write_file(directory.board(),
                                         std::vector<std::uint8_t>(before_board.begin(), before_board.end()));
            std::remove(directory.file("run.trace").c_str());
            kill_inside(directory, "second.bmp", kill.function, kill.entries, kill.steps, environment);
            const auto found = board_found(directory);
            ASSERT_TRUE(before != nullptr && found != nullptr);
            expect_same_board(*found, *before);
        }
    }
}

// A reader that meets a run stopped inside a sequence the board is taking
// does not wait for it, and sees the board as it was before the sequence,
// or once it is marked ended, after it: never half of it.
TEST(KilledRun, AReaderOfABoardStoppedInsideASequenceSeesItWholeOrNotAtAll)
{
    if (!has_gdb()) {
        GTEST_SKIP() << "gdb is not installed here (scripts/deps test installs it)";
    }
    ScratchDirectory directory;
    ASSERT_TRUE(first_drawn_second_written(directory));
    const std::string before_board = read_file(directory.board());
    kill_inside(directory, "second.bmp", HAND_OVER, 61, 0);
    const auto after = board_found(directory);
    ScratchDirectory::write_file(directory.board(),
                                 std::vector<std::uint8_t>(before_board.begin(), before_board.end()));
    kill_inside(directory, "second.bmp", HAND_OVER, 60, 0);
    const auto before = board_found(directory);
    ScratchDirectory::write_file(directory.board(),
                                 std::vector<std::uint8_t>(before_board.begin(), before_board.end()));
    ASSERT_TRUE(before != nullptr && after != nullptr);
    ASSERT_NE(std::memcmp(before->frame, after->frame, sizeof before->frame), 0);
    // Stopped as the sequence is saved, as its rows are copied, as it ends.
    for (int steps : {300, 600, 800, 1000, 1200}) {
        SCOPED_TRACE(steps);
        ScratchDirectory::write_file(directory.board(),
                                     std::vector<std::uint8_t>(before_board.begin(), before_board.end()));
        const std::string shot = directory.file("shot.png");
        kill_inside(directory,
                    "second.bmp",
                    HAND_OVER,
                    60,
                    steps,
                    {},
                    LUMARCA + " --board " + directory.board() + " snapshot " + shot);
        const std::vector<std::uint8_t> frame = read_png_frame(shot);
        ASSERT_EQ(frame.size(), sizeof before->frame);
        EXPECT_TRUE(std::memcmp(frame.data(), before->frame, frame.size()) == 0 ||
                    std::memcmp(frame.data(), after->frame, frame.size()) == 0)
            << "the snapshot shows a sequence half taken";
    }
}

// Killed while a row is drawn, the board has every row whole: the row
// drawn is drawn on the run's copy, and the board takes it only whole.
TEST(KilledRun, NoRowIsPartOldAndPartNew)
{
    if (!has_gdb()) {
        GTEST_SKIP() << "gdb is not installed here (scripts/deps test installs it)";
    }
    const Kill kills[] = {
        {"while the first rows are drawn", ROW_PASS, 0, 3000},
        {"while a row in the middle is drawn", ROW_PASS, 150, 3000},
        {"while the last row is drawn", ROW_PASS, 399, 2000},
    };
    for (const Kill& kill : kills) {
        SCOPED_TRACE(kill.moment);
        ScratchDirectory directory;
        ASSERT_TRUE(first_drawn_second_written(directory));
        const auto drawn = load_board(directory.board());
        kill_inside(directory, "second.bmp", kill.function, kill.entries, kill.steps);
        const auto found = board_found(directory);
        ASSERT_TRUE(drawn != nullptr && found != nullptr);
        for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
            const Intensity(&row)[BOARD_FRAME_WIDTH][3] = found->frame[y];
            const bool old_row = std::memcmp(row, drawn->frame[y], sizeof row) == 0;
            bool one_colour = true;
            for (int x = 1; x < BOARD_FRAME_WIDTH; ++x) {
                one_colour = one_colour && std::memcmp(row[x], row[0], sizeof row[0]) == 0;
            }
            ASSERT_TRUE(old_row || one_colour) << "row " << y << " is part old and part new";
        }
    }
}

}  // namespace
