// kelvo.exe, the viewer built for MS-DOS, run by lumarca run in a CPU
// emulator on the board: it draws, says and ends as kelvo on Linux does,
// but for the CR LF that DOS writes at each line's end.
#include "board/protocol.hpp"
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// Where kelvo.exe or lumarca run is not built here, there is nothing to run.
#ifdef KELVO_EXE
const std::string DOS_KELVO = KELVO_EXE;
#else
const std::string DOS_KELVO;
#endif

bool emulator_built()
{
#ifdef LUMARCA_RUNS_DOS
    return true;
#else
    return false;
#endif
}

#define SKIP_WITHOUT_DOS()                                                                                             \
    if (DOS_KELVO.empty() || !emulator_built()) {                                                                      \
        GTEST_SKIP() << "kelvo.exe or lumarca run is not built here (scripts/deps installs g++-multilib "              \
                        "and libunicorn-dev)";                                                                         \
    }

// Text as DOS writes it: each line feed as CR LF, as DOS C libraries
// write text; a lone CR (the progress line) stays.
std::string with_dos_line_ends(const std::string& text)
{
    std::string dos;
    for (char c : text) {
        if (c == '\n') {
            dos += '\r';
        }
        dos += c;
    }
    return dos;
}

std::vector<std::uint8_t> row_bytes(int width, std::uint16_t bit_count, int row)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>((width * bit_count + 7) / 8));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 2654435761u + static_cast<std::size_t>(row) * 40503u) >> 7);
    }
    return bytes;
}

BmpImage made_image(int width, int height, std::uint16_t bit_count)
{
    BmpImage image{.width = width, .height = height, .bit_count = bit_count};
    for (int row = 0; row < (height < 0 ? -height : height); ++row) {
        image.rows.push_back(row_bytes(width, bit_count, row));
    }
    if (bit_count <= 8) {
        for (int i = 0; i < (1 << bit_count); ++i) {
            image.palette.push_back({static_cast<std::uint8_t>(i * 37),
                                     static_cast<std::uint8_t>(255 - i),
                                     static_cast<std::uint8_t>(i * 5),
                                     0});
        }
    }
    return image;
}

std::vector<std::uint8_t> run_length_picture()
{
    BmpImage image = made_image(90, 60, 8);
    std::vector<std::vector<std::uint8_t>> rows = image.rows;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t x = 0; x < 40; ++x) {
            rows[row][x] = static_cast<std::uint8_t>(row + x / 8);  // runs, beside the stretches
        }
    }
    image.rows.clear();
    image.compression = 1;
    image.pixel_data = encode_rle8(rows);
    return encode_bmp(image);
}

// The pictures the cases name, written into the run's folder: DOS's
// command tail holds 126 bytes, so they are named from there.
void write_pictures(const ScratchDirectory& directory)
{
    for (const char* name : {"checker1.bmp", "bars4.bmp", "glow8os2.bmp", "ramp8.bmp", "wheel24.bmp"}) {
        std::filesystem::copy_file(SAMPLES + "/" + name, directory.file(name));
    }
    directory.write("p16.bmp", encode_bmp(made_image(150, 90, 16)));
    directory.write("p32.bmp", encode_bmp(made_image(150, 90, 32)));
    directory.write("tile24.bmp", encode_bmp(made_image(37, 23, 24)));
    directory.write("down24.bmp", encode_bmp(made_image(61, -47, 24)));
    directory.write("rle8.bmp", run_length_picture());
    BmpImage fields16 = made_image(70, 30, 16);
    fields16.compression = 3;
    fields16.bit_fields = {0xF800, 0x07E0, 0x001F};
    directory.write("fields16.bmp", encode_bmp(fields16));
    BmpImage fields32 = made_image(70, 30, 32);
    fields32.compression = 3;
    fields32.bit_fields = {0x0000FF00, 0x00FF0000, 0xFF000000};
    directory.write("fields32.bmp", encode_bmp(fields32));
    directory.write("notbmp.bmp",
                    std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<std::uint8_t> bad_header = encode_bmp(made_image(20, 10, 24));
    bad_header[14] = 64;  // an information header of a size there is not
    directory.write("badheader.bmp", bad_header);
    std::vector<std::uint8_t> cut = encode_bmp(made_image(150, 90, 24));
    cut.resize(54 + 60 * 452 + 100);
    directory.write("cut.bmp", cut);
}

struct DosCase {
    const char* what;
    std::vector<std::string> arguments;
    // Drawn first on both boards, by kelvo on Linux: what -z keeps.
    std::vector<std::string> earlier = {};
};

void PrintTo(const DosCase& test, std::ostream* out) { *out << test.what; }

class DosRuns : public testing::TestWithParam<DosCase> {
protected:
    ProcessResult linux_kelvo(const std::vector<std::string>& arguments, const std::string& trace = "") const
    {
        ProcessOptions options = on_board(directory);
        options.environment = {{"LUMARCA_BOARD", linux_board}};
        if (!trace.empty()) {
            options.environment.emplace_back("LUMARCA_TRACE", trace);
        }
        options.time_limit = milliseconds(120'000);
        std::vector<std::string> command{KELVO};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_process(command, options);
    }

    ProcessResult dos_kelvo(const std::vector<std::string>& arguments) const
    {
        ProcessOptions options = on_board(directory);
        options.time_limit = milliseconds(120'000);
        std::vector<std::string> command{LUMARCA, "--board", dos_board, "run", "--trace", dos_trace, DOS_KELVO};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_process(command, options);
    }

    ScratchDirectory directory;
    const std::string linux_board = directory.file("linux.board");
    const std::string dos_board = directory.file("dos.board");
    const std::string linux_trace = directory.file("linux.trace");
    const std::string dos_trace = directory.file("dos.trace");
};

TEST_P(DosRuns, DrawSayAndEndAsKelvoOnLinuxDoes)
{
    SKIP_WITHOUT_DOS();
    const DosCase& test = GetParam();
    write_pictures(directory);
    if (!test.earlier.empty()) {
        ASSERT_EQ(linux_kelvo(test.earlier).status, 0);
        std::filesystem::copy_file(linux_board, dos_board);
    }
    const ProcessResult on_linux = linux_kelvo(test.arguments, linux_trace);
    const ProcessResult on_dos = dos_kelvo(test.arguments);
    EXPECT_EQ(on_dos.status, on_linux.status);
    EXPECT_EQ(on_dos.out, with_dos_line_ends(on_linux.out));
    EXPECT_EQ(on_dos.err, with_dos_line_ends(on_linux.err));

    // A run that never touches the board (help, usage) leaves none on
    // Linux; the emulator's board, there from the start, stays as switched on.
    if (!std::filesystem::exists(linux_board)) {
        auto switched_on = std::make_unique<BoardState>();
        power_on(*switched_on);
        const auto drawn = load_board(dos_board);
        ASSERT_NE(drawn, nullptr);
        expect_same_board(*drawn, *switched_on);
        EXPECT_EQ(read_file(dos_trace), "# lumarca trace 1\n");
        return;
    }
    const auto expected = load_board(linux_board);
    const auto drawn = load_board(dos_board);
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(drawn, nullptr);
    expect_same_board(*drawn, *expected);
    const ProcessResult compared = run_lumarca(directory, {"compare", linux_trace, dos_trace});
    EXPECT_EQ(compared.out, "");
    EXPECT_EQ(compared.status, 0);
}

const DosCase DOS_CASES[] = {
    {"one_bit", {"checker1.bmp"}},
    {"four_bits", {"bars4.bmp"}},
    {"eight_bits_os2", {"glow8os2.bmp"}},
    {"eight_bits_run_length", {"rle8.bmp"}},
    {"sixteen_bits", {"p16.bmp"}},
    {"sixteen_bits_bit_fields", {"fields16.bmp"}},
    {"twenty_four_bits", {"wheel24.bmp"}},
    {"twenty_four_bits_top_down", {"down24.bmp"}},
    {"thirty_two_bits", {"p32.bmp"}},
    {"thirty_two_bits_bit_fields", {"fields32.bmp"}},
    {"centred", {"-c", "wheel24.bmp"}},
    {"upper_part", {"-u", "glow8os2.bmp"}},
    {"lower_part", {"-l", "glow8os2.bmp"}},
    {"tiling", {"-t", "tile24.bmp"}},
    {"double_size", {"-b", "bars4.bmp"}},
    {"quarter_size", {"-s", "wheel24.bmp"}},
    {"half_brightness", {"-h", "wheel24.bmp"}},
    {"palette_chart", {"-m", "ramp8.bmp"}},
    {"listing_in_hexadecimal", {"-i", "-x", "ramp8.bmp"}},
    {"listing_of_a_core_header", {"-i", "glow8os2.bmp"}},
    {"frame_kept", {"-z", "bars4.bmp"}, {"wheel24.bmp"}},
    {"brightness_37", {"ramp8.bmp", "37"}},
    {"name_without_extension", {"ramp8"}},
    {"help", {"-?"}},
    {"usage", {}},
    {"no_file", {"nothere.bmp"}},
    {"not_bmp", {"notbmp.bmp"}},
    {"bad_header", {"badheader.bmp"}},
    {"cut_file", {"cut.bmp"}},
};

INSTANTIATE_TEST_SUITE_P(Pictures, DosRuns, testing::ValuesIn(DOS_CASES),
                         [](const testing::TestParamInfo<DosCase>& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// The break key at spread moments of a drawing run, each at the first DOS
// call after an exact port access: the program ends as kelvo ends on a
// break, the board reset, and the trace says how it got there.
TEST(DosBreak, AtAnyMomentEndsWithStatusThreeAndTheBoardAtRest)
{
    SKIP_WITHOUT_DOS();
    ScratchDirectory directory;
    directory.write("p24.bmp", encode_bmp(made_image(150, 90, 24)));
    const auto run = [&](const std::string& board, const std::string& trace, std::int64_t break_at) {
        ProcessOptions options = on_board(directory);
        options.time_limit = milliseconds(120'000);
        return run_process({LUMARCA,
                            "--board",
                            board,
                            "run",
                            "--trace",
                            trace,
                            "--break-at",
                            std::to_string(break_at),
                            DOS_KELVO,
                            "p24.bmp"},
                           options);
    };
    // A break after the last access never comes.
    const std::string whole_board = directory.file("whole.board");
    ASSERT_EQ(run(whole_board, directory.file("whole.trace"), 1'000'000'000).status, 0);
    const auto whole = load_board(whole_board);
    ASSERT_NE(whole, nullptr);
    const std::uint64_t accesses = whole->byte_writes + whole->word_writes + whole->byte_reads;
    ASSERT_GT(accesses, 60'000u);

    for (std::uint64_t step = 0; step <= 10; ++step) {
        const std::int64_t break_at = static_cast<std::int64_t>(1 + (accesses - 2) * step / 10);
        SCOPED_TRACE("break after access " + std::to_string(break_at));
        const std::string board = directory.file("broken" + std::to_string(step) + ".board");
        const std::string trace = directory.file("broken" + std::to_string(step) + ".trace");
        const ProcessResult broken = run(board, trace, break_at);
        EXPECT_EQ(broken.status, 3);
        EXPECT_EQ(broken.out, "\r\n");
        EXPECT_EQ(broken.err, CLEAR_SCREEN + "\033mkelvo: User break.\r\n");
        const auto after = load_board(board);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->mode, BOARD_MODE_RESET);
        EXPECT_GE(after->byte_writes + after->word_writes + after->byte_reads, static_cast<std::uint64_t>(break_at));

        const std::string replayed_board = directory.file("replayed" + std::to_string(step) + ".board");
        const ProcessResult replayed = run_lumarca(directory, {"--board", replayed_board, "replay", trace});
        EXPECT_EQ(replayed.status, 0) << replayed.err;
        const auto by_replay = load_board(replayed_board);
        ASSERT_NE(by_replay, nullptr);
        expect_same_board(*by_replay, *after);
    }
}

}  // namespace

namespace {

struct EmulatorCase {
    const char* what;
    const char* name;
    std::vector<std::uint8_t> program;
    std::vector<std::string> options;
    int status;
    std::string err;
    std::int64_t byte_writes;  // what the program made on the board before it ended; -1: no board made
};

// The emulator's own failures end with 125 and one line naming where and
// what; otherwise the status is the program's. The board keeps what the
// program made on it.
TEST(DosEmulator, EndsWithTheProgramsStatusOrItsOwnLine)
{
    if (!emulator_built()) {
        GTEST_SKIP() << "lumarca run is not built here (scripts/deps installs libunicorn-dev)";
    }
    const std::vector<EmulatorCase> cases = {
        {"the program's status", "seven.com", {0xB8, 0x07, 0x4C, 0xCD, 0x21}, {}, 7, "", 0},
        {"its instructions counted",
         "seven.com",
         {0xB8, 0x07, 0x4C, 0xCD, 0x21},
         {"--count"},
         7,
         "lumarca: run: seven.com: 2 instructions\n",
         0},
        {"a port not the board's",
         "port.com",
         {0xB0, 0x05, 0xE6, 0xD0, 0xE6, 0x40},
         {},
         125,
         "lumarca: run: port.com: at 0800:0104, an out of a byte to port 0040h, which is not the board's\n",
         1},
        {"a width the port has not",
         "wide.com",
         {0xBA, 0xD2, 0x00, 0xEF},
         {},
         125,
         "lumarca: run: wide.com: at 0800:0103, an out of a word to port 00D2h: the board has no such access at that "
         "port\n",
         0},
        {"a DOS function not offered",
         "nine.com",
         {0xB4, 0x09, 0xCD, 0x21},
         {},
         125,
         "lumarca: run: nine.com: at 0800:0102, INT 21h function 09h, which lumarca run does not offer\n",
         0},
        {"an interrupt not offered",
         "video.com",
         {0xCD, 0x10},
         {},
         125,
         "lumarca: run: video.com: at 0800:0100, interrupt 10h, which lumarca run does not offer\n",
         0},
        {"a CRT BIOS function there is not",
         "crt.com",
         {0xB4, 0x18, 0xCD, 0x18},
         {},
         125,
         "lumarca: run: crt.com: at 0800:0102, INT 18h function 18h: a value out of range\n",
         0},
        {"past the limit",
         "loop.com",
         {0x90, 0x90, 0x90, 0xEB, 0xFD},
         {"--limit", "7"},
         125,
         "lumarca: run: loop.com: at 0800:0103, still running after 7 instructions (--limit)\n",
         0},
        {"no DOS program",
         "text.exe",
         {'h', 'e', 'l', 'l', 'o'},
         {},
         125,
         "lumarca: run: text.exe: it is no DOS program (no MZ header, and not named .com)\n",
         -1},
    };
    for (const EmulatorCase& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchDirectory directory;
        directory.write(test.name, test.program);
        std::vector<std::string> command{"--board", directory.file("run.board"), "run"};
        command.insert(command.end(), test.options.begin(), test.options.end());
        command.push_back(test.name);
        const ProcessResult result = run_lumarca(directory, command);
        EXPECT_EQ(result.status, test.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, test.err);
        if (test.byte_writes < 0) {
            EXPECT_FALSE(std::filesystem::exists(directory.file("run.board")));
            continue;
        }
        const auto board = load_board(directory.file("run.board"));
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->byte_writes, static_cast<std::uint64_t>(test.byte_writes));
    }
}

// DOS's command tail holds 126 bytes, the blank after the program's name
// included; a longer one is refused before anything runs.
TEST(DosEmulator, RefusesACommandTailDosCannotHold)
{
    if (!emulator_built()) {
        GTEST_SKIP() << "lumarca run is not built here (scripts/deps installs libunicorn-dev)";
    }
    ScratchDirectory directory;
    directory.write("seven.com", std::vector<std::uint8_t>{0xB8, 0x07, 0x4C, 0xCD, 0x21});
    const std::string board = directory.file("run.board");
    EXPECT_EQ(run_lumarca(directory, {"--board", board, "run", "seven.com", std::string(125, 'a')}).status, 7);
    const ProcessResult refused =
        run_lumarca(directory, {"--board", board, "run", "seven.com", std::string(62, 'a'), std::string(63, 'b')});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "lumarca: run: the command tail is 127 bytes, more than DOS's 126\n");
}

}  // namespace

namespace {

// kelvo.exe is a small-model program: its code in one segment of 64 KB,
// its data, zero-initialised data and stack in another. What each may
// take is held here; a change past it fails here before it fails on the
// machine.
TEST(DosProgram, FitsTheSmallModel)
{
    if (DOS_KELVO.empty()) {
        GTEST_SKIP() << "kelvo.exe is not built here (scripts/deps installs g++-multilib)";
    }
    const std::string bytes = read_file(DOS_KELVO);
    ASSERT_GE(bytes.size(), 32u);
    const auto field = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at]) |
                                          (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
    };
    ASSERT_EQ(bytes.substr(0, 2), "MZ");
    const std::uint32_t pages = field(4);
    const std::uint32_t last_page = field(2);
    EXPECT_EQ((pages - 1) * 512 + (last_page == 0 ? 512 : last_page), bytes.size());
    EXPECT_EQ(field(6), 0u) << "no relocations: the data segment comes from SS";
    const std::uint32_t header = field(8) * 16;
    const std::uint32_t code = field(14) * 16;  // SS: the data follows the code
    const std::uint32_t stack_top = field(16);  // SP: data, zero-initialised data, stack
    const std::uint32_t data_in_file = static_cast<std::uint32_t>(bytes.size()) - header - code;
    EXPECT_GE(data_in_file + field(10) * 16, stack_top) << "the minimum allocation covers the stack";
    EXPECT_EQ(field(20), 0u) << "the start is the code's first byte";
    // Code within 32 KB, data and stack together under 60 KB, of which
    // 6 KB of stack.
    EXPECT_LE(code, 32u * 1024);
    EXPECT_LE(stack_top, 60u * 1024);
}

// The figures docs/dos.md gives for the program, each the one of the
// program built here: a change of its size cannot leave the page behind.
TEST(DosProgram, IsTheSizeItsPageStates)
{
    if (DOS_KELVO.empty()) {
        GTEST_SKIP() << "kelvo.exe is not built here (scripts/deps installs g++-multilib)";
    }
    const std::string bytes = read_file(DOS_KELVO);
    ASSERT_GE(bytes.size(), 32u);
    const auto field = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at]) |
                                          (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
    };
    const std::uint32_t code = field(14) * 16;
    const std::uint32_t initialised = static_cast<std::uint32_t>(bytes.size()) - field(8) * 16 - code;
    const std::string script = read_file(std::string(SOURCE_DIRECTORY) + "/dos/kelvo.ld");
    const std::size_t stack_at = script.find("STACK_SIZE = ");
    ASSERT_NE(stack_at, std::string::npos);
    const unsigned long stack = std::stoul(script.substr(stack_at + 13), nullptr, 0);
    const auto with_commas = [](unsigned long value) {
        std::string digits = std::to_string(value);
        for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
            digits.insert(static_cast<std::size_t>(at), ",");
        }
        return digits;
    };
    const std::string table = "| part | bytes |\n|---|---|\n| the file | " + with_commas(bytes.size()) +
                              " |\n| code | " + with_commas(code) + " |\n| data, initialised | " +
                              with_commas(initialised) + " |\n| data and stack, in all | " + with_commas(field(16)) +
                              " |\n| stack | " + with_commas(stack) + " |\n";
    const std::string page = read_file(std::string(SOURCE_DIRECTORY) + "/docs/dos.md");
    EXPECT_NE(page.find(table), std::string::npos) << "docs/dos.md should hold, as built now:\n" << table;
}

}  // namespace

namespace {

ProcessResult lumarca_run(const ScratchDirectory& directory, const std::vector<std::string>& options,
                          const std::vector<std::string>& arguments)
{
    ProcessOptions process = on_board(directory);
    process.time_limit = milliseconds(120'000);
    std::vector<std::string> command{LUMARCA, "--board", directory.file("dos.board"), "run"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(DOS_KELVO);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_process(command, process);
}

struct ProcessorCase {
    const char* what;
    std::vector<std::string> options;
    bool drawn;
};

// On an 8086, a V30 or an 80286 (their flags word, which lumarca run gives
// PUSHF where asked), kelvo.exe says it needs a 386 and ends with status 2
// before anything else: the board untouched, the file not even opened
// (it does not exist). A 386 passes the check and goes on as ever.
TEST(DosProcessor, OlderThanThe386EndsBeforeAnythingElse)
{
    SKIP_WITHOUT_DOS();
    const std::vector<ProcessorCase> cases = {
        {"an 8086 or a V30", {"--flags-of", "8086"}, false},
        {"an 80286", {"--flags-of", "80286"}, false},
        {"a 386", {}, true},
    };
    for (const ProcessorCase& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchDirectory directory;
        directory.write("p24.bmp", encode_bmp(made_image(37, 23, 24)));
        std::vector<std::string> options = test.options;
        options.insert(options.end(), {"--trace", directory.file("dos.trace")});
        const ProcessResult older = lumarca_run(directory, options, {"nothere.bmp"});
        const auto board = load_board(directory.file("dos.board"));
        ASSERT_NE(board, nullptr);
        if (test.drawn) {
            // The 386 goes on to look for the file, and resets the board.
            EXPECT_EQ(older.status, 1);
            EXPECT_EQ(older.err, "nothere.bmp: No such file or directory.\r\n");
            EXPECT_EQ(board->mode, BOARD_MODE_RESET);
            const ProcessResult drawn = lumarca_run(directory, test.options, {"p24.bmp"});
            EXPECT_EQ(drawn.status, 0) << drawn.err;
            continue;
        }
        EXPECT_EQ(older.status, 2);
        EXPECT_EQ(older.out, "");
        EXPECT_EQ(older.err, "kelvo: Needs an 80386 or later.\r\n");
        auto switched_on = std::make_unique<BoardState>();
        power_on(*switched_on);
        expect_same_board(*board, *switched_on);
        EXPECT_EQ(read_file(directory.file("dos.trace")), "# lumarca trace 1\n");
    }
}

struct CriticalErrorCase {
    const char* what;
    std::int64_t at;  // the open or read of the file that meets it
    // What kelvo on Linux is given to end the same way: no file, or the
    // picture cut at this many bytes.
    long cut_at;
};

// A critical error (INT 24h) at an open or a read of the picture fails
// that call: kelvo.exe ends as kelvo on Linux ends where that call fails,
// a missing file or a file cut where the failed read would have begun,
// the board reset and the trace the same.
TEST(DosCriticalError, FailsTheCallAsItsOwnFailureEnds)
{
    SKIP_WITHOUT_DOS();
    // 150 x 90 at 24 bits: 40,734 bytes, read in blocks of 16,383 from
    // the start, from the information header once the header's size is
    // read (a seek back), and from the pixels (a seek to them).
    const std::vector<std::uint8_t> picture = encode_bmp(made_image(150, 90, 24));
    const std::vector<CriticalErrorCase> cases = {
        {"the open", 1, -1},
        {"the file header's read", 2, 0},
        {"the information header's read", 3, 18},
        {"the first read of the rows", 4, 54},
        {"the second read of the rows", 5, 54 + 16383},
    };
    for (const CriticalErrorCase& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchDirectory directory;
        directory.write("p24.bmp", picture);
        const ProcessResult on_dos =
            lumarca_run(directory,
                        {"--critical-error-at", std::to_string(test.at), "--trace", directory.file("dos.trace")},
                        {"p24.bmp"});

        ScratchDirectory linux_directory;
        if (test.cut_at >= 0) {
            linux_directory.write("p24.bmp", std::vector<std::uint8_t>(picture.begin(), picture.begin() + test.cut_at));
        }
        ProcessOptions options = on_board(linux_directory);
        options.environment = {{"LUMARCA_BOARD", linux_directory.file("linux.board")},
                               {"LUMARCA_TRACE", linux_directory.file("linux.trace")}};
        const ProcessResult on_linux = run_process({KELVO, "p24.bmp"}, options);

        EXPECT_NE(on_linux.status, 0);
        EXPECT_EQ(on_dos.status, on_linux.status);
        EXPECT_EQ(on_dos.out, with_dos_line_ends(on_linux.out));
        EXPECT_EQ(on_dos.err, with_dos_line_ends(on_linux.err));
        const auto expected = load_board(linux_directory.file("linux.board"));
        const auto drawn = load_board(directory.file("dos.board"));
        ASSERT_NE(expected, nullptr);
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->mode, BOARD_MODE_RESET);
        expect_same_board(*drawn, *expected);
        const ProcessResult compared =
            run_lumarca(directory, {"compare", linux_directory.file("linux.trace"), directory.file("dos.trace")});
        EXPECT_EQ(compared.out, "");
        EXPECT_EQ(compared.status, 0);
    }
}

// The stack kelvo.ld gives, of which at least 2 KB stay unused at the
// deepest of the runs above (each case, and breaks inside a drawing run),
// for the interrupt handlers and resident drivers a PC-98 carries; the
// depth lumarca run --stack measures, and docs/dos.md states.
TEST(DosProgram, LeavesTwoKilobytesOfStackUnused)
{
    SKIP_WITHOUT_DOS();
    const std::string script = read_file(std::string(SOURCE_DIRECTORY) + "/dos/kelvo.ld");
    const std::size_t stack_at = script.find("STACK_SIZE = ");
    ASSERT_NE(stack_at, std::string::npos);
    const unsigned long stack = std::stoul(script.substr(stack_at + 13), nullptr, 0);
    ScratchDirectory directory;
    write_pictures(directory);
    std::vector<std::vector<std::string>> runs;
    for (const DosCase& test : DOS_CASES) {
        runs.push_back(test.arguments);
    }
    for (const char* break_at : {"100", "30000", "60000"}) {
        runs.push_back({"--break-at", break_at, "-t", "tile24.bmp"});
    }
    unsigned long deepest = 0;
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        std::vector<std::string> options{"--stack"};
        std::vector<std::string> program_arguments = arguments;
        if (arguments.size() > 1 && arguments[0] == "--break-at") {
            options.insert(options.end(), arguments.begin(), arguments.begin() + 2);
            program_arguments.erase(program_arguments.begin(), program_arguments.begin() + 2);
        }
        const ProcessResult run = lumarca_run(directory, options, program_arguments);
        const std::string end = " bytes deep\n";
        const std::size_t line = run.err.rfind("lumarca: run: ");
        ASSERT_NE(line, std::string::npos) << run.err;
        const std::string prefix = "lumarca: run: " + DOS_KELVO + ": the stack went ";
        ASSERT_EQ(run.err.substr(line, prefix.size()), prefix);
        ASSERT_EQ(run.err.substr(run.err.size() - end.size()), end);
        const unsigned long depth = std::stoul(run.err.substr(line + prefix.size()));
        deepest = depth > deepest ? depth : deepest;
    }
    EXPECT_GT(deepest, 1024u) << "a drawing run goes deeper than that";
    EXPECT_LE(deepest + 2048, stack) << "the deepest run went " << deepest << " bytes deep";
}

}  // namespace
