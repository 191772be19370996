// The board as it lives between runs: in its state file, seen by lumarca.
#include "sim/board_state.hpp"
#include "sim/state_file.hpp"
#include "support/files.hpp"
#include "support/png_frame.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> red_square()
{
    return encode_bmp({.width = 2, .height = 2, .rows = {{0, 0, 255, 0, 0, 255}, {0, 0, 255, 0, 0, 255}}});
}

TEST(BoardFile, AFreshBoardSnapshotsBlackAndReportsPowerOn)
{
    ScratchDirectory directory;
    const ProcessResult made = run_lumarca(directory, {"reset"});
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.status, 0);
    const ProcessResult status = run_lumarca(directory, {"status"});
    EXPECT_EQ(
        status.out,
        "board: " + directory.board() +
            "\nmode: 0\ntext display: on\ngraphics display: on\nselected column: 0\n"
            "selected row: 0\nregister index: 0\nregisters:" +
            [] {
                std::string zeros;
                for (int i = 0; i < 32; ++i) {
                    zeros += " 00";
                }
                return zeros;
            }() +
            "\nbyte writes: 0\nword writes: 0\nbyte reads: 0\n");
    EXPECT_EQ(status.status, 0);
    const ProcessResult snapshot = run_lumarca(directory, {"snapshot", "out.png"});
    EXPECT_EQ(snapshot.status, 0);
    const std::vector<std::uint8_t> frame = read_png_frame(directory.file("out.png"));
    ASSERT_EQ(frame.size(), 640u * 400u * 3u);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), static_cast<long>(frame.size()));
}

TEST(BoardFile, ARunsDrawingIsSeenByTheNextRunAndByTheUtility)
{
    ScratchDirectory directory;
    directory.write("red.bmp", red_square());
    ASSERT_EQ(run_kelvo(directory, {"red.bmp"}).status, 0);
    auto board = load_board(directory.board());
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->mode, 1);
    EXPECT_EQ(value_of(board->frame[1][1][0]), 255);
    // Two starts with a clear each, the four pixels.
    EXPECT_EQ(board->word_writes, 2 * CLEAR_WORD_WRITES + 4u * 2u);
    EXPECT_EQ(board->byte_writes, 2 * SETUP_BYTE_WRITES + 4u * 3u);

    // -z keeps the frame: the second picture lands beside the first.
    ASSERT_EQ(run_kelvo(directory, {"-zc", "red.bmp"}).status, 0);
    board = load_board(directory.board());
    EXPECT_EQ(value_of(board->frame[1][1][0]), 255);
    EXPECT_EQ(value_of(board->frame[199][319][0]), 255);

    const ProcessResult status = run_lumarca(directory, {"status"});
    EXPECT_NE(status.out.find("\nmode: 1\ntext display: on\n"), std::string::npos);
    EXPECT_NE(status.out.find("\nregisters: 6b 50 5b 0e 1a 02 19 19 80 0f 00 00 ff ff 00 00 00 00 00 00 00 00 00 00 00 "
                              "00 00 01 00 00 8c 00\n"),
              std::string::npos);

    const ProcessResult piped = run_lumarca(directory, {"snapshot", "-"});
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(piped.err, "");
    ASSERT_EQ(run_lumarca(directory, {"--board", directory.board(), "snapshot", "out.png"}).status, 0);
    const std::vector<std::uint8_t> frame = read_png_frame(directory.file("out.png"));
    ASSERT_EQ(frame.size(), 640u * 400u * 3u);
    EXPECT_EQ(std::memcmp(frame.data(), board->frame, frame.size()), 0);

    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    board = load_board(directory.board());
    EXPECT_EQ(board->mode, 0);
    EXPECT_EQ(value_of(board->frame[1][1][0]), 0);
    EXPECT_EQ(board->word_writes, 0u);
}

TEST(BoardFile, ARefusedBrightnessResetsTheBoardAndKeepsItsFrame)
{
    ScratchDirectory directory;
    directory.write("red.bmp", red_square());
    ASSERT_EQ(run_kelvo(directory, {"red.bmp"}).status, 0);
    const auto before = load_board(directory.board());
    const ProcessResult refused = run_kelvo(directory, {"red.bmp", "0"});
    EXPECT_EQ(refused.err, fatal("brightness?"));
    EXPECT_EQ(refused.status, 2);
    const auto after = load_board(directory.board());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->mode, 0);
    EXPECT_EQ(after->text_display_on, 1);
    EXPECT_EQ(std::memcmp(after->frame, before->frame, sizeof after->frame), 0);
    // The reset alone: the registers and the mode.
    EXPECT_EQ(after->byte_writes - before->byte_writes, SETUP_BYTE_WRITES);
    EXPECT_EQ(after->word_writes, before->word_writes);
}

TEST(BoardFile, AForeignStateFileIsRefusedAndLeftUntouched)
{
    ScratchDirectory directory;
    const std::string foreign = directory.write("hostname", {'m', 'a', 'c', 'h', 'i', 'n', 'e', '\n'});
    ProcessOptions options;
    options.environment = {{"LUMARCA_BOARD", foreign}};
    const std::string why = foreign + ": not a board state file (not a file of the board's size)";
    const ProcessResult kelvo = run_process({KELVO, "-r"}, options);
    EXPECT_EQ(kelvo.err, fatal(RESIDENT_MESSAGE) + BOARD_PREFIX + why + "\n");
    EXPECT_EQ(kelvo.status, 2);
    const ProcessResult status = run_process({LUMARCA, "status"}, options);
    EXPECT_EQ(status.err, "lumarca: " + why + "\n");
    EXPECT_EQ(status.status, 1);
    const ProcessResult reset = run_process({LUMARCA, "reset"}, options);
    EXPECT_EQ(reset.status, 1);
    EXPECT_EQ(read_file(foreign), "machine\n");
    // Help and usage need no board at all.
    EXPECT_EQ(run_process({KELVO, "-?"}, options).status, 0);
    EXPECT_EQ(run_process({KELVO, "-v"}, options).status, 1);
}

TEST(BoardFile, AnUnreachableBoardGivesAClearMessage)
{
    ScratchDirectory directory;
    ProcessOptions options;
    options.environment = {{"LUMARCA_BOARD", directory.file("no/such/dir.board")}};
    const ProcessResult result = run_process({KELVO, "-r"}, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(BOARD_PREFIX + directory.file("no/such/dir.board") +
                              ": cannot create board state file: No such file or directory\n"),
              std::string::npos);
}

TEST(BoardFile, AReadOnlyStateFileIsLookedAtButNotDrawnOn)
{
    ScratchDirectory directory;
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    ASSERT_EQ(chmod(directory.board().c_str(), 0444), 0);
    const std::string before = read_file(directory.board());
    // Root may write any file: run as nobody then.
    std::vector<std::string> command{KELVO, "-r"};
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);
        command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const ProcessResult result = run_process(command, on_board(directory));
    if (result.err.rfind("setpriv", 0) == 0) {
        GTEST_SKIP() << "nobody cannot run the program here: " << result.err;
    }
    EXPECT_NE(result.err.find(BOARD_PREFIX + directory.board() +
                              ": cannot open board state file for drawing: Permission denied\n"),
              std::string::npos);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(run_lumarca(directory, {"status"}).status, 0);
    EXPECT_EQ(read_file(directory.board()), before);
}

TEST(BoardFile, TwoRunsOnOneBoardTakeTurns)
{
    ScratchDirectory directory;
    HeldBoard held(directory.board());
    const std::string waits = waiting_notice(BOARD_PREFIX, directory.board(), getpid());
    ProcessOptions options = on_board(directory);
    options.time_limit = std::chrono::milliseconds(60'000);
    // Once the second run says it waits and is seen waiting for the lock,
    // the board is found untouched and given up.
    options.interrupt_after = waits;
    options.interrupt_when = waits_for_lock;
    bool was_untouched = false;
    options.at_moment = [&] {
        was_untouched = held.untouched();
        held.release();
    };
    const ProcessResult result = run_process({KELVO, "-r"}, options);
    EXPECT_TRUE(result.interrupted) << "the second run did not wait for the board";
    EXPECT_TRUE(was_untouched);
    EXPECT_EQ(result.err, fatal(RESIDENT_MESSAGE) + waits);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(load_board(directory.board())->mode, 0);
}

TEST(BoardFile, TheUtilityRefusesWhatItCannotDoWithItsReason)
{
    ScratchDirectory directory;
    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
        {{}, "no verb given"},
        {{"paint"}, "unknown verb 'paint'"},
        // The nearest verb, as git names the nearest command.
        {{"stauts"}, "unknown verb 'stauts'; did you mean 'status'?"},
        {{"snapshto", "x.png"}, "unknown verb 'snapshto'; did you mean 'snapshot'?"},
        {{"rest"}, "unknown verb 'rest'; did you mean 'reset'?"},
        {{"veiw"}, "unknown verb 'veiw'; did you mean 'view'?"},
        {{"sho"}, "unknown verb 'sho'; did you mean 'show'?"},
        {{"x"}, "unknown verb 'x'"},
        {{"snapshot"}, "snapshot: expected one file name"},
        {{"status", "extra"}, "status: takes no file name"},
        {{"--board"}, "--board: expected the board state file's name"},
        {{"--board="}, "--board: expected the board state file's name"},
        {{"--colour", "status"}, "unknown option '--colour'"},
        {{"status", "--scale", "2"}, "--scale is for view only"},
        {{"view", "--scale", "2.5"}, "--scale: expected a whole number from 1 to 16, got 2.5"},
        {{"view", "--scale=8abc"}, "--scale: expected a whole number from 1 to 16, got 8abc"},
        {{"view", "--scale", "4294967298"}, "--scale: expected a whole number from 1 to 16, got 4294967298"},
        {{"view", "--scale", "17"}, "--scale: expected a whole number from 1 to 16, got 17"},
        {{"view", "--scale", "0"}, "--scale: expected a whole number from 1 to 16, got 0"},
        {{"view", "--scale"}, "--scale: expected a whole number from 1 to 16, got nothing"},
        {{"show", "--size", "80"}, "--size: expected COLSxROWS, each a whole number from 1 to 1000, got 80"},
        {{"show", "--size=0x10"}, "--size: expected COLSxROWS, each a whole number from 1 to 1000, got 0x10"},
        {{"show", "--size", "80x1001"}, "--size: expected COLSxROWS, each a whole number from 1 to 1000, got 80x1001"},
        {{"show", "--format", "png"}, "--format: expected auto, symbols, sixels, kitty or iterm, got png"},
        {{"show", "--follow=0"}, "--follow: expected the seconds of stillness that end it, more than 0, got 0"},
        {{"show", "--follow=1e3"}, "--follow: expected the seconds of stillness that end it, more than 0, got 1e3"},
        {{"status", "--follow"}, "--format, --size and --follow are for show only"},
    };
    for (const auto& [arguments, reason] : refusals) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ProcessResult result = run_lumarca(directory, arguments);
        EXPECT_EQ(result.err, "lumarca: " + reason + "\n" + LUMARCA_USAGE);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(directory.board()));
}

TEST(BoardFile, TheUtilityHelpsAndTellsItsVersionOnStandardOutput)
{
    ScratchDirectory directory;
    for (const char* flag : {"--help", "-h"}) {
        const ProcessResult help = run_lumarca(directory, {flag});
        EXPECT_EQ(help.out, LUMARCA_USAGE);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.status, 0);
    }
    const ProcessResult version = run_lumarca(directory, {"--version"});
    EXPECT_EQ(version.out, LUMARCA_VERSION_TEXT);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_FALSE(std::filesystem::exists(directory.board()));
}

TEST(BoardFile, APngIsNotWrittenToATerminal)
{
    ScratchDirectory directory;
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string terminal_name = ptsname(terminal);
    ProcessOptions options = on_board(directory);
    const ProcessResult result =
        run_process({"sh", "-c", "exec \"$0\" snapshot - >\"$1\"", LUMARCA, terminal_name}, options);
    EXPECT_EQ(result.err, "lumarca: snapshot: standard output is a terminal; redirect it or name a file\n");
    EXPECT_EQ(result.status, 1);
    char byte = 0;
    EXPECT_EQ(read(terminal, &byte, 1), -1) << "the terminal received output";
    close(terminal);
}

}  // namespace
