// The command line as a user meets it: flags, names, brightness, and the
// texts and statuses of the ways a run ends early.
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Two rows of 6 bytes are each padded to 8 in the file, so it has 54 + 2 * 8 = 70 bytes, the size
// the listing below shows.
std::vector<std::uint8_t> tiny_picture()
{
    return encode_bmp({.width = 2, .height = 2, .rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}});
}

// The -i -U listing of tiny_picture after the file-name line.
const std::string TINY_LISTING =
    "\tFile size    (bfSize)         :      70 bytes\n"
    "\t   ---       (bfReserved1)    :       0\n"
    "\t   ---       (bfReserved2)    :       0\n"
    "\tOffset       (bfOffBits)      :      54\n\n"
    "\tInfo. size    (biSize)        :      40\n"
    "\tBitmap width  (biWidth)       :       2 pixel\n"
    "\tBitmap height (biHeight)      :       2 pixel\n"
    "\tBitmap planes (biPlanes)      :       1\n"
    "\tBit count     (biBitCount)    :      24 bit per pixel\n"
    "\tCompres. type (biCompression) :       0 (No compression)\n"
    "\tX pels./m. (biXpelsPerMeter)  :       0 pixel per meter\n"
    "\tY pels./m. (biYpelsPerMeter)  :       0 pixel per meter\n"
    "\tImage col.    (biClrUsed)     :       0\n"
    "\tImporant col. (biClrImportant):       0\n"
    "\n";

// Compares both streams and the status exactly. The checks do not stop the test, so a wrong status
// is reported together with the text that explains it; callers in loops set a trace to tell which
// command line failed.
void expect_run(const ProcessResult& result, const std::string& out, const std::string& err, int status)
{
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, status);
}

TEST(CommandLine, RefusedCommandLinesShowTheUsageAndLeaveNoBoard)
{
    // Letters that exclude each other are refused within one argument and across two, in either
    // case: -Hq with a name, and -B followed by -s. In -a? the unknown letter comes before the
    // question mark, so the usage is shown and not the help.
    const std::vector<std::vector<std::string>> refused = {
        {},           {"-c"},         {"-v"},
        {"-w"},       {"-a"},         {"-1"},
        {"--"},       {"-cu"},        {"-uc"},
        {"-tl"},      {"-lt"},        {"-bs"},
        {"-sb"},      {"-hq"},        {"-qh"},
        {"-hh"},      {"-a?"},        {"-c", "-u", "x"},
        {"-{", "x"},  {"-\xff", "x"}, {"-B", "-s", "x"},
        {"-Hq", "x"}, {"-p", "x"},    {"-i", "-x", "-U"},
    };
    for (const auto& arguments : refused) {
        ScratchDirectory directory;
        SCOPED_TRACE(testing::PrintToString(arguments));
        expect_run(run_kelvo(directory, arguments), "", USAGE_TEXT, 1);
        // A refused command line must end before the board is touched, so not even a reset board
        // may be left behind.
        EXPECT_FALSE(std::filesystem::exists(directory.board()));
    }
}

TEST(CommandLine, HelpGoesToStandardOutputWithStatusZero)
{
    // The question mark works after valid letters and whatever follows it: -bi?x still gives the
    // help. With -C? the file nosuch is not looked for, or its absence would be reported.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-?"}, {"-c?"}, {"-C?", "nosuch"}, {"-bi?x"}}) {
        ScratchDirectory directory;
        SCOPED_TRACE(testing::PrintToString(arguments));
        expect_run(run_kelvo(directory, arguments), HELP_TEXT, "", 0);
        EXPECT_FALSE(std::filesystem::exists(directory.board()));
    }
}

TEST(CommandLine, OptionRRefusesInShiftJisAndResetsTheBoard)
{
    ScratchDirectory directory;
    // No file x was written, yet the message is about the option, so the refusal comes before the
    // file is opened. Unlike a usage refusal it ends with status 2 and leaves a board file.
    expect_run(run_kelvo(directory, {"-cr", "x"}), "", fatal(RESIDENT_MESSAGE), 2);
    const auto board = load_board(directory.board());
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->mode, 0);
    EXPECT_EQ(board->text_display_on, 1);
    EXPECT_EQ(board->registers[0x1E], 0x8C);
}

// No picture is written, so each run fails to open its file and the error message shows the
// completed name. A dot counts only after the last separator: dir.x/pic gets .bmp, while pic. is
// left alone.
TEST(CommandLine, FileNamesAreCompletedOnTheLastPathComponent)
{
    struct Case {
        std::string argument;
        std::string completed;
    };
    // The last two rows both end at 127 bytes, 123 + 4 and 125 + 2, the longest completed names
    // accepted here. In the row with 0x95 before a slash, the slash is no trail byte and still
    // separates, so c has no dot and gets .bmp.
    const std::vector<Case> cases = {
        {"pic", "pic.bmp"},
        {"pic.dib", "pic.dib"},
        {"dir.x/pic", "dir.x/pic.bmp"},
        {"dir.x\\pic", "dir.x\\pic.bmp"},
        {".\\pic", ".\\pic.bmp"},
        {"pic.", "pic."},
        {"", ".bmp"},
        {"a:pic", "a:pic.bmp"},
        // 0x95 0x5C is one double-byte character: its 0x5C is no separator.
        {"a.b\x95\x5c", "a.b\x95\x5c"},
        // A lead byte without a trail byte is a byte like any other.
        {"a.b\x95/c", "a.b\x95/c.bmp"},
        {"pic\x95", "pic\x95.bmp"},
        {std::string(123, 'n'), std::string(123, 'n') + ".bmp"},
        {std::string(125, 'n') + ".x", std::string(125, 'n') + ".x"},
    };
    for (const Case& c : cases) {
        ScratchDirectory directory;
        SCOPED_TRACE(c.argument);
        expect_run(run_kelvo(directory, {c.argument}), "", c.completed + ": No such file or directory.\n", 1);
        // A file that cannot be opened still leaves a board, in mode 0, unlike a command line
        // refused with the usage.
        const auto board = load_board(directory.board());
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->mode, 0);
    }
}

TEST(CommandLine, NamesThatDoNotFitTheNameBufferAreRefused)
{
    // The limit holds after completion: 124 + 4 and 126 + 2 both make 128 bytes, one more than the
    // longest names accepted above.
    for (const std::string& argument : {std::string(124, 'n'), std::string(126, 'n') + ".x", std::string(5000, 'n')}) {
        ScratchDirectory directory;
        SCOPED_TRACE(argument.size());
        expect_run(run_kelvo(directory, {argument}), "", fatal("File name too long"), 2);
    }
}

TEST(CommandLine, ALoneDashIsPassedOver)
{
    ScratchDirectory directory;
    // The dash is taken neither as the file name nor as a usage error; the next argument becomes
    // the name.
    expect_run(run_kelvo(directory, {"-", "pic"}), "", "pic.bmp: No such file or directory.\n", 1);
}

TEST(CommandLine, AMissingFileIsReportedBeforeABadBrightness)
{
    ScratchDirectory directory;
    // 700 would be refused with status 2, so status 1 and the file's message show that the file is
    // opened before the brightness is judged.
    expect_run(run_kelvo(directory, {"nosuch", "700"}), "", "nosuch.bmp: No such file or directory.\n", 1);
}

// The argument is a percentage of the brightness the flags set, 100 without any, 50 for -h and 25
// for -q, and the result must lie from 1 to 100. With -h, 200 gives 100 but 202 gives 101 and is
// refused; with -q, 3 gives 0 and is refused but 4 gives 1.
TEST(CommandLine, BrightnessArgumentsScaleTheFlagsBrightness)
{
    struct Case {
        std::vector<std::string> flags;
        std::string argument;
        int brightness;  // 0: refused
    };
    // The number is read as far as its digits go, after blanks and a sign, so 50x is 50. An empty
    // argument leaves the flags' brightness, while text without digits is refused. Numbers too
    // long for an integer must be refused as well, not wrapped into the range.
    const std::vector<Case> cases = {
        {{}, "50", 50},
        {{"-h"}, "50", 25},
        {{"-h"}, "200", 100},
        {{"-h"}, "202", 0},
        {{"-q"}, "3", 0},
        {{"-q"}, "4", 1},
        {{}, "0", 0},
        {{}, "101", 0},
        {{}, "abc", 0},
        {{}, "-5", 0},
        {{}, "+", 0},
        {{}, "50x", 50},
        {{}, " \t+7", 7},
        {{}, "5", 5},
        {{}, "700", 0},
        {{}, "", 100},
        {{"-q"}, "", 25},
        {{}, "99999999999999999999999999", 0},
        {{}, "-99999999999999999999999999", 0},
        {{}, "-c", 0},
    };
    for (const Case& c : cases) {
        ScratchDirectory directory;
        directory.write("tiny.bmp", tiny_picture());
        std::vector<std::string> arguments = c.flags;
        // What follows the brightness is passed over, even -c, which is no longer read as a flag
        // there. The -iU makes the run print the brightness in the file-name line without drawing.
        arguments.insert(arguments.end(), {"-iU", "tiny", c.argument, "ignored", "-c"});
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ProcessResult result = run_kelvo(directory, arguments);
        if (c.brightness == 0) {
            // The expected error text has no screen clearing in front, so the refusal comes before
            // the clearing.
            expect_run(result, "", fatal("brightness?"), 2);
            continue;
        }
        expect_run(result, "\n" + file_name_line("tiny.bmp", c.brightness) + TINY_LISTING, CLEAR_SCREEN, 0);
        EXPECT_FALSE(std::filesystem::exists(directory.board()));
    }
}

TEST(CommandLine, NoDisplayAloneWritesOnlyTheClearingAndTheNewline)
{
    ScratchDirectory directory;
    directory.write("tiny.bmp", tiny_picture());
    // Without i there is no listing, and other letters joined to U, such as x, y and z, add no
    // output.
    for (const char* flags : {"-U", "-Ux", "-Uyz"}) {
        expect_run(run_kelvo(directory, {flags, "tiny.bmp"}), "\n", CLEAR_SCREEN, 0);
    }
    // One check after the loop is enough, as the three runs share the directory and a board left
    // by one of them would still be there.
    EXPECT_FALSE(std::filesystem::exists(directory.board()));
}

TEST(CommandLine, BothStreamsKeepTheirOrderInOnePipe)
{
    ScratchDirectory directory;
    directory.write("tiny.bmp", tiny_picture());
    const ProcessResult result = run_kelvo(directory, {"-iU", "tiny.bmp"}, true);
    // The clearing goes to the error stream and the listing to standard output, so only a shared
    // pipe can show that the clearing comes first.
    EXPECT_EQ(result.out, CLEAR_SCREEN + "\n" + file_name_line("tiny.bmp") + TINY_LISTING);
    EXPECT_EQ(result.status, 0);
}

TEST(CommandLine, AClosedStandardOutputDoesNotChangeTheStatus)
{
    ScratchDirectory directory;
    directory.write("tiny.bmp", tiny_picture());
    ProcessOptions options = on_board(directory);
    // Output lost this way leaves the status at 0, both for the help and for a listing. The test
    // below covers losses that do change it: a full device and a descriptor closed by the shell.
    options.closed_stdout = true;
    const ProcessResult result = run_process({KELVO, "-?"}, options);
    EXPECT_EQ(result.status, 0);
    const ProcessResult listed = run_process({KELVO, "-iU", "tiny.bmp"}, options);
    EXPECT_EQ(listed.err, CLEAR_SCREEN);
    EXPECT_EQ(listed.status, 0);
}

// Output lost to a full device ends the run with the reason, status 2 and
// the board reset, where it would have ended well; the error stream is
// otherwise what the same run writes with its output kept.
TEST(CommandLine, StandardOutputThatCannotBeWrittenIsAFailure)
{
    ScratchDirectory directory;
    directory.write("tiny.bmp", tiny_picture());
    const std::string lost = fatal("standard output: No space left on device");
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-?"}, {"-iU", "tiny.bmp"}, {"-i", "tiny.bmp"}, {"-y", "tiny.bmp"}, {"tiny.bmp"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // This run with its output kept supplies the error text that the failing runs must repeat
        // before their own message.
        const ProcessResult kept = run_kelvo(directory, arguments);
        ASSERT_EQ(kept.status, 0);
        // The shell takes KELVO as $0 and the arguments as "$@", so none is split or expanded
        // again. With exec the program replaces the shell, and the status is its own. Element 2 is
        // the script, which is exchanged below for the one that closes the output.
        std::vector<std::string> command{"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", KELVO};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ProcessResult lost_run = run_process(command, on_board(directory));
        EXPECT_EQ(lost_run.err, kept.err + lost);
        EXPECT_EQ(lost_run.status, 2);
        // Closed, it is output lost all the same.
        command[2] = "exec \"$0\" \"$@\" >&-";
        const ProcessResult closed_run = run_process(command, on_board(directory));
        EXPECT_EQ(closed_run.err, kept.err + fatal("standard output: Bad file descriptor"));
        EXPECT_EQ(closed_run.status, 2);
        // The help and -iU leave no board file, so there is nothing to load for them; the other
        // command lines draw and must find the board back in mode 0.
        if (arguments[0] != "-?" && arguments[0] != "-iU") {
            EXPECT_EQ(load_board(directory.board())->mode, 0) << "the board is reset";
        }
    }
}

}  // namespace
