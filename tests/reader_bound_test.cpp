// A reader beside a writer that changes the board before every read the
// reader makes: beside one that keeps the board's rules, it takes the
// copy the writer makes aside at its next access, on its third try; beside
// one that never makes it, it gives up after its 64th, with its words and
// status 1. The writer (tests/writer_beside.c) runs inside the reader's
// process at each of its reads, so that nothing is left to the scheduler.
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

struct BesideRun {
    ProcessResult result;
    long tries;
};

BesideRun read_beside(const ScratchDirectory& directory, const std::string& writer,
                      const std::vector<std::string>& arguments)
{
    ProcessOptions options = on_board(directory);
    const std::string tries = directory.file("tries");
    options.environment.insert(options.environment.end(),
                               {{"LD_PRELOAD", WRITER_BESIDE},
                                {"WRITER_BESIDE", writer},
                                {"WRITER_BOARD", directory.board()},
                                {"WRITER_TRIES", tries}});
    if (KELVO_SANITIZED) {
        // The writer is loaded before the sanitizers' runtime.
        options.environment.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    }
    std::vector<std::string> command{LUMARCA};
    command.insert(command.end(), arguments.begin(), arguments.end());
    BesideRun run{run_process(command, options), -1};
    const std::string counted = read_file(tries);
    if (!counted.empty()) {
        run.tries = std::stol(counted);
    }
    return run;
}

std::string status_text(const std::string& path, const BoardState& board)
{
    std::string text = "board: " + path + "\nmode: " + std::to_string(board.mode) +
                       "\ntext display: " + (board.text_display_on != 0 ? "on" : "off") +
                       "\ngraphics display: " + (board.graphics_display_on != 0 ? "on" : "off") +
                       "\nselected column: " + std::to_string(board.selected_x) +
                       "\nselected row: " + std::to_string(board.selected_y) +
                       "\nregister index: " + std::to_string(board.register_index) + "\nregisters:";
    for (std::uint8_t value : board.registers) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned>(value));
        text += hex;
    }
    return text + "\nbyte writes: " + std::to_string(board.byte_writes) +
           "\nword writes: " + std::to_string(board.word_writes) + "\nbyte reads: " + std::to_string(board.byte_reads) +
           "\n";
}

class ReaderBound : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(run_kelvo(directory, {SAMPLES + "/bars4.bmp"}).status, 0);
        drawn = load_board(directory.board());
        ASSERT_NE(drawn, nullptr);
        const ProcessResult snapshot = run_lumarca(directory, {"snapshot", directory.file("alone.png")});
        ASSERT_EQ(snapshot.status, 0) << snapshot.err;
    }
    ScratchDirectory directory;
    std::unique_ptr<BoardState> drawn;
};

// The status the writer's copy holds is the board between two of its
// accesses: the n-th word it wrote selects column n - 1, so a copy torn
// between accesses would show a column and a count that disagree.
TEST_F(ReaderBound, StatusBesideAWriterThatAnswersTakesItsCopyOnTheThirdTry)
{
    const BesideRun run = read_beside(directory, "answers", {"status"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.tries, 3);
    const std::size_t at = run.result.out.find("word writes: ");
    ASSERT_NE(at, std::string::npos) << run.result.out;
    const std::uint64_t words = std::stoull(run.result.out.substr(at + 13));
    ASSERT_GT(words, drawn->word_writes);
    BoardState expected = *drawn;
    expected.word_writes = words;
    expected.selected_x = static_cast<std::uint16_t>((words - drawn->word_writes - 1) % 640);
    EXPECT_EQ(run.result.out, status_text(directory.board(), expected));
}

TEST_F(ReaderBound, SnapshotBesideAWriterThatAnswersIsTheBoardsPicture)
{
    const BesideRun run = read_beside(directory, "answers", {"snapshot", directory.file("beside.png")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.tries, 3);
    EXPECT_EQ(read_file(directory.file("beside.png")), read_file(directory.file("alone.png")));
}

TEST_F(ReaderBound, BesideAWriterThatNeverAnswersEveryReaderGivesUpAfterItsSixtyFourthTry)
{
    const std::string gave_up = "lumarca: " + directory.board() + ": the board state file changed while it was read\n";
    const std::vector<std::vector<std::string>> readers = {
        {"status"}, {"snapshot", directory.file("beside.png")}, {"show", "--format", "symbols", "--size", "40x12"}};
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader[0]);
        if (reader[0] == "show" && !SHOW_BUILT) {
            continue;
        }
        const BesideRun run = read_beside(directory, "never", reader);
        EXPECT_EQ(run.result.status, 1);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err, gave_up);
        EXPECT_EQ(run.tries, 64);
    }
    EXPECT_FALSE(std::filesystem::exists(directory.file("beside.png")));
}

// A reader writes its request only into a board whose mode lets it, as
// its owner set it, not as root may: a board made read-only stays the
// bytes its writer left, and the reader counts to its bound.
TEST_F(ReaderBound, AReaderAsksNothingOfABoardItsModeKeepsItFromWriting)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root writes into a board its mode keeps from it, as the writer beside must";
    }
    std::filesystem::permissions(directory.board(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                     std::filesystem::perms::others_read);
    const BesideRun run = read_beside(directory, "answers", {"status"});
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "lumarca: " + directory.board() + ": the board state file changed while it was read\n");
    EXPECT_EQ(run.tries, 64);
    const std::string bytes = read_file(directory.board());
    ASSERT_GT(bytes.size(), offsetof(BoardState, aside.copy_wanted));
    EXPECT_EQ(bytes[offsetof(BoardState, aside.copy_wanted)], '\0');
}

}  // namespace
