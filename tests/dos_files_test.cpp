// lumarca run as a DOS: the drives a program is given, DOS's names in
// them, and what a program cannot reach or do to its host, tried by
// programs assembled here.
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono;

bool emulator_built()
{
#ifdef LUMARCA_RUNS_DOS
    return true;
#else
    return false;
#endif
}

#define SKIP_WITHOUT_EMULATOR()                                                                                        \
    if (!emulator_built()) {                                                                                           \
        GTEST_SKIP() << "lumarca run is not built here (scripts/deps installs libunicorn-dev)";                        \
    }

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& code, std::size_t at, std::uint16_t value)
{
    code[at] = static_cast<std::uint8_t>(value);
    code[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void append_text(Bytes& code, const std::string& text)
{
    for (char c : text) {
        code.push_back(static_cast<std::uint8_t>(c));
    }
}

// A .COM program that opens name for reading, copies up to 1024 bytes of
// it to standard output and ends with status 0; where DOS refuses the
// open or the read, it ends with DOS's error code as its status.
Bytes cat_program(const std::string& name)
{
    Bytes code = {
        0xBA, 0x00, 0x00,  // 0100 mov dx, NAME
        0xB8, 0x00, 0x3D,  // 0103 mov ax, 3D00h   open for reading
        0xCD, 0x21,        // 0106 int 21h
        0x72, 0x1F,        // 0108 jc FAIL
        0x89, 0xC3,        // 010A mov bx, ax
        0xB4, 0x3F,        // 010C mov ah, 3Fh     read
        0xB9, 0x00, 0x04,  // 010E mov cx, 1024
        0xBA, 0x00, 0x04,  // 0111 mov dx, 0400h
        0xCD, 0x21,        // 0114 int 21h
        0x72, 0x11,        // 0116 jc FAIL
        0x89, 0xC1,        // 0118 mov cx, ax
        0xBB, 0x01, 0x00,  // 011A mov bx, 1
        0xB4, 0x40,        // 011D mov ah, 40h     write
        0xBA, 0x00, 0x04,  // 011F mov dx, 0400h
        0xCD, 0x21,        // 0122 int 21h
        0xB8, 0x00, 0x4C,  // 0124 mov ax, 4C00h
        0xCD, 0x21,        // 0127 int 21h
        0xB4, 0x4C,        // 0129 FAIL: mov ah, 4Ch   AL: the error
        0xCD, 0x21,        // 012B int 21h
    };
    put16(code, 1, static_cast<std::uint16_t>(0x100 + code.size()));
    append_text(code, name);
    code.push_back(0);
    return code;
}

struct DosRun {
    std::string out;
    std::string err;
    int status;
};

DosRun run_in(const ScratchDirectory& directory, const std::string& folder, const Bytes& program,
              const std::vector<std::string>& options = {}, const ProcessOptions& given = {})
{
    directory.write("program.com", program);
    std::vector<std::string> command{LUMARCA, "--board", directory.file("run.board"), "run"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(directory.file("program.com"));
    ProcessOptions process = given;
    process.working_directory = folder;
    process.time_limit = milliseconds(60'000);  // a bound on failure only
    const ProcessResult result = run_process(command, process);
    EXPECT_FALSE(result.timed_out);
    return {result.out, result.err, result.status};
}

// The drive's folder: files of every kind of name, and every way out a
// program might try.
class DosFiles : public testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_EMULATOR();
        const auto put = [&](const std::string& name, const std::string& text) {
            std::filesystem::create_directories(std::filesystem::path(drive + "/" + name).parent_path());
            ScratchDirectory::write_file(drive + "/" + name, Bytes(text.begin(), text.end()));
        };
        put("wheel.bmp", "wheel");
        put("pics/wheel.bmp", "pics wheel");
        put("LongPictureName.bmp", "long");
        put("badheader.bmp", "cut");
        put("badheade.bmp", "eight");
        put("Twin.txt", "one twin");
        put("twin.txt", "other twin");
        put("Case.TXT", "mixed case");
        put("CASE.TXT", "upper case");
        put("my.pic.bmp", "two dots");
        put("with space.txt", "blank");
        put("inside/link.txt", "linked");
        put("12345678/12345678/12345678/12345678/12345678/12345678/123456.TX", "at the limit");
        put("12345678/12345678/12345678/12345678/12345678/12345678/1234567.TX", "past the limit");
        ScratchDirectory::write_file(directory.file("secret.txt"), Bytes{'s', 'e', 'c', 'r', 'e', 't'});
        std::filesystem::create_directories(directory.file("outside"));
        ScratchDirectory::write_file(directory.file("outside/secret.txt"), Bytes{'s'});
        std::filesystem::create_symlink("inside/link.txt", drive + "/within.txt");
        std::filesystem::create_symlink("../secret.txt", drive + "/out.txt");
        std::filesystem::create_symlink(directory.file("secret.txt"), drive + "/abs.txt");
        std::filesystem::create_symlink("../outside", drive + "/outdir");
        std::filesystem::create_symlink("/proc/self/mem", drive + "/mem");
        std::filesystem::create_symlink("/dev/zero", drive + "/zero");
        ASSERT_EQ(mkfifo((drive + "/pipe").c_str(), 0600), 0);
    }

    ScratchDirectory directory;
    const std::string drive = directory.file("drive");
};

struct NameCase {
    std::string name;
    std::string out;  // what the program copied
    int status;       // 0, or DOS's error
};

constexpr int FILE_NOT_FOUND = 2;
constexpr int PATH_NOT_FOUND = 3;
constexpr int ACCESS_DENIED = 5;

TEST_F(DosFiles, NamesFindHostFilesAsDosFindsItsOwn)
{
    const std::vector<NameCase> cases = {
        // Upper case, lower case, mixed.
        {"WHEEL.BMP", "wheel", 0},
        {"wheel.bmp", "wheel", 0},
        {"WhEeL.bMp", "wheel", 0},
        // With the drive, either separator, "." and "..".
        {"C:\\PICS\\WHEEL.BMP", "pics wheel", 0},
        {"c:pics/wheel.bmp", "pics wheel", 0},
        {"\\PICS\\.\\..\\PICS\\WHEEL.BMP", "pics wheel", 0},
        {"pics\\..\\wheel.bmp", "wheel", 0},
        {"pics\\wheel", "", FILE_NOT_FOUND},
        // Long names cut to 8.3, as DOS cuts them; a host name longer than
        // 8.3 is seen by its cut, after a host name that is 8.3 itself.
        {"LONGPICTURENAME.BMP", "long", 0},
        {"LongPict.bmpx", "long", 0},
        {"BADHEADER.BMP", "eight", 0},
        // Ambiguous: the one in upper case is the DOS name itself; two in
        // other cases are refused.
        {"case.txt", "upper case", 0},
        {"TWIN.TXT", "", FILE_NOT_FOUND},
        // Host names DOS does not see, and names DOS does not take.
        {"MY.PIC.BMP", "", FILE_NOT_FOUND},
        {"MY.PIC", "", FILE_NOT_FOUND},
        {"WITH SPACE.TXT", "", FILE_NOT_FOUND},
        {"WH*.BMP", "", FILE_NOT_FOUND},
        {"NOPE.BMP", "", FILE_NOT_FOUND},
        {"NOPE\\WHEEL.BMP", "", PATH_NOT_FOUND},
        {"WHEEL.BMP\\X", "", PATH_NOT_FOUND},
        {"PICS\\\\WHEEL.BMP", "", PATH_NOT_FOUND},
        {"D:\\WHEEL.BMP", "", PATH_NOT_FOUND},
        {"", "", FILE_NOT_FOUND},
        // A link within the drive is followed.
        {"WITHIN.TXT", "linked", 0},
        // DOS's 67 bytes: the drive, the path and the final zero.
        {"C:\\12345678\\12345678\\12345678\\12345678\\12345678\\12345678\\123456.TX", "at the limit", 0},
        {"C:\\12345678\\12345678\\12345678\\12345678\\12345678\\12345678\\1234567.TX", "", PATH_NOT_FOUND},
        {"12345678\\12345678\\12345678\\12345678\\12345678\\12345678\\1234567.TX", "", PATH_NOT_FOUND},
    };
    for (const NameCase& test : cases) {
        SCOPED_TRACE(test.name);
        const DosRun run = run_in(directory, drive, cat_program(test.name));
        EXPECT_EQ(run.out, test.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, test.status);
    }
}

// Every way out a program might try: above the drive's folder, a host's
// absolute path, a link out, /proc, and what would stall its host.
TEST_F(DosFiles, NothingOutsideTheDrivesIsReached)
{
    const std::vector<NameCase> cases = {
        {"..\\SECRET.TXT", "", PATH_NOT_FOUND},
        {"C:\\..\\SECRET.TXT", "", PATH_NOT_FOUND},
        {"PICS\\..\\..\\SECRET.TXT", "", PATH_NOT_FOUND},
        {"/proc/self/environ", "", PATH_NOT_FOUND},
        {"\\PROC\\SELF\\MEM", "", PATH_NOT_FOUND},
        {directory.file("secret.txt"), "", PATH_NOT_FOUND},
        {"OUT.TXT", "", ACCESS_DENIED},
        {"ABS.TXT", "", ACCESS_DENIED},
        {"OUTDIR\\SECRET.TXT", "", ACCESS_DENIED},
        {"MEM", "", ACCESS_DENIED},
        {"ZERO", "", ACCESS_DENIED},
        // Neither a folder nor a FIFO is a file: refused, not waited on.
        {"PICS", "", ACCESS_DENIED},
        {"PIPE", "", ACCESS_DENIED},
        // A name DOS would not take whole is refused, not cut into another.
        {std::string(120, 'A') + "\\" + std::string(22, 'B'), "", PATH_NOT_FOUND},
        {std::string(143, 'W'), "", PATH_NOT_FOUND},
    };
    for (const NameCase& test : cases) {
        SCOPED_TRACE(test.name);
        const DosRun run = run_in(directory, drive, cat_program(test.name));
        EXPECT_EQ(run.out, test.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, test.status);
    }
}

TEST_F(DosFiles, EachDriveIsTheFolderGivenAndCIsTheCurrentFolderUnlessGiven)
{
    struct DriveCase {
        std::vector<std::string> options;
        std::string name;
        std::string out;
        int status;
    };
    const std::vector<DriveCase> cases = {
        {{"--drive", "D=" + drive + "/pics"}, "D:\\WHEEL.BMP", "pics wheel", 0},
        {{"--drive=d=" + drive + "/pics"}, "WHEEL.BMP", "wheel", 0},
        {{"--drive", "C=" + drive + "/pics"}, "WHEEL.BMP", "pics wheel", 0},
        {{"--drive", "C=" + drive + "/pics"}, "..\\WHEEL.BMP", "", PATH_NOT_FOUND},
        {{"--drive", "Z=" + drive + "/pics", "--drive", "C=" + drive + "/inside"}, "Z:LINK.TXT", "", FILE_NOT_FOUND},
        {{"--drive", "Z=" + drive + "/pics", "--drive", "C=" + drive + "/inside"}, "LINK.TXT", "linked", 0},
    };
    for (const DriveCase& test : cases) {
        SCOPED_TRACE(test.name + " " + testing::PrintToString(test.options));
        const DosRun run = run_in(directory, drive, cat_program(test.name), test.options);
        EXPECT_EQ(run.out, test.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, test.status);
    }
}

TEST_F(DosFiles, DrivesGivenWronglyAreRefused)
{
    const std::string usage_tail = "usage: lumarca";
    struct Refusal {
        std::vector<std::string> options;
        std::string first_line;
        int status;
    };
    const std::vector<Refusal> cases = {
        {{"--drive", "C"},
         "lumarca: --drive: expected a drive letter, = and its folder, such as C=pictures, got C\n",
         2},
        {{"--drive", "1=x"},
         "lumarca: --drive: expected a drive letter, = and its folder, such as C=pictures, got 1=x\n",
         2},
        {{"--drive", "C="},
         "lumarca: --drive: expected a drive letter, = and its folder, such as C=pictures, got C=\n",
         2},
        {{"--drive", "C=a", "--drive", "c=b"}, "lumarca: --drive: C: is given twice\n", 2},
        {{"--drive", "E=" + drive + "/nothing"},
         "lumarca: run: drive E: " + drive + "/nothing: No such file or directory\n",
         125},
    };
    for (const Refusal& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.options));
        const DosRun run = run_in(directory, drive, cat_program("WHEEL.BMP"), test.options);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), test.first_line);
        EXPECT_EQ(run.status, test.status);
        if (test.status == 2) {
            EXPECT_EQ(run.err.substr(test.first_line.size(), usage_tail.size()), usage_tail);
        } else {
            EXPECT_EQ(run.err, test.first_line);
        }
    }
}

// A read into a buffer that crosses the end of the first megabyte fails
// and moves nothing: the next read still gives the file's first bytes.
TEST_F(DosFiles, AReadCrossingTheFirstMegabyteFailsAndMovesNothing)
{
    Bytes code = {
        0xBA, 0x00, 0x00,  // 0100 mov dx, NAME
        0xB8, 0x00, 0x3D,  // 0103 mov ax, 3D00h
        0xCD, 0x21,        // 0106 int 21h
        0x89, 0xC3,        // 0108 mov bx, ax
        0xB8, 0x00, 0xF0,  // 010A mov ax, F000h
        0x8E, 0xD8,        // 010D mov ds, ax
        0xBA, 0x00, 0xFF,  // 010F mov dx, FF00h: FFF00h, 256 bytes below the end
        0xB9, 0x01, 0x01,  // 0112 mov cx, 0101h: one byte past it
        0xB4, 0x3F,        // 0115 mov ah, 3Fh
        0xCD, 0x21,        // 0117 int 21h
        0x89, 0xC6,        // 0119 mov si, ax  the error
        0x0E,              // 011B push cs
        0x1F,              // 011C pop ds
        0xBA, 0x00, 0x04,  // 011D mov dx, 0400h
        0xB9, 0x04, 0x00,  // 0120 mov cx, 4
        0xB4, 0x3F,        // 0123 mov ah, 3Fh
        0xCD, 0x21,        // 0125 int 21h
        0x89, 0xC1,        // 0127 mov cx, ax
        0xBB, 0x01, 0x00,  // 0129 mov bx, 1
        0xB4, 0x40,        // 012C mov ah, 40h
        0xCD, 0x21,        // 012E int 21h
        0x89, 0xF0,        // 0130 mov ax, si
        0xB4, 0x4C,        // 0132 mov ah, 4Ch
        0xCD, 0x21,        // 0134 int 21h
    };
    put16(code, 1, static_cast<std::uint16_t>(0x100 + code.size()));
    append_text(code, "WHEEL.BMP");
    code.push_back(0);
    const DosRun run = run_in(directory, drive, code);
    EXPECT_EQ(run.out, "whee");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, ACCESS_DENIED);
    // One byte less fits, and is read.
    code[0x13] = 0x00;
    const DosRun fits = run_in(directory, drive, code);
    EXPECT_EQ(fits.out, "");    // the whole file went in the first read
    EXPECT_EQ(fits.status, 5);  // its count, 5 bytes
}

TEST(DosEnds, AComProgramEndingByRetOrInt20hEndsWithStatusZero)
{
    SKIP_WITHOUT_EMULATOR();
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"a RET to the PSP's INT 20h", {0xB8, 0x07, 0x00, 0xC3}},
        {"INT 20h", {0xB8, 0x07, 0x00, 0xCD, 0x20}},
        {"INT 21h function 00h", {0xB8, 0x07, 0x00, 0xB4, 0x00, 0xCD, 0x21}},
    };
    for (const auto& [what, code] : cases) {
        SCOPED_TRACE(what);
        ScratchDirectory directory;
        const DosRun run = run_in(directory, directory.path(), code);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

// --count's line is a line of its own, whatever the program left on the
// error stream.
TEST(DosEnds, TheCountIsALineOfItsOwn)
{
    SKIP_WITHOUT_EMULATOR();
    // Writes CX bytes of its text to the error stream, then ends.
    const auto writer = [](const std::string& text) {
        Bytes code = {
            0xBB,
            0x02,
            0x00,  // 0100 mov bx, 2
            0xB9,
            0x00,
            0x00,  // 0103 mov cx, LENGTH
            0xBA,
            0x00,
            0x00,  // 0106 mov dx, TEXT
            0xB4,
            0x40,  // 0109 mov ah, 40h
            0xCD,
            0x21,  // 010B int 21h
            0xB8,
            0x00,
            0x4C,  // 010D mov ax, 4C00h
            0xCD,
            0x21,  // 0110 int 21h
        };
        put16(code, 4, static_cast<std::uint16_t>(text.size()));
        put16(code, 7, static_cast<std::uint16_t>(0x100 + code.size()));
        append_text(code, text);
        return code;
    };
    ScratchDirectory directory;
    const std::string program = directory.file("program.com");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"half a line", "half a line\nlumarca: run: " + program + ": 7 instructions\n"},
        {"a line\r\n", "a line\r\nlumarca: run: " + program + ": 7 instructions\n"},
        {"", "lumarca: run: " + program + ": 7 instructions\n"},
    };
    for (const auto& [text, err] : cases) {
        SCOPED_TRACE(text);
        const DosRun run = run_in(directory, directory.path(), writer(text), {"--count"});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.status, 0);
    }
}

// Paced, every port access waits its time, as a replay's does: each of
// three accesses a second apart is one sleep (made to return at once).
TEST(DosEnds, LumarcaAccessNsPacesTheProgramsAccesses)
{
    SKIP_WITHOUT_EMULATOR();
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    ScratchDirectory directory;
    directory.write("paced.com", {0xB0, 0x05, 0xE6, 0xD0, 0xE6, 0xD0, 0xE6, 0xD0, 0xB8, 0x00, 0x4C, 0xCD, 0x21});
    const auto sleeps = [&](const char* access_ns) {
        const std::string log = directory.file("strace.log");
        ProcessOptions options;
        options.working_directory = directory.path();
        if (access_ns != nullptr) {
            options.environment = {{"LUMARCA_ACCESS_NS", access_ns}};
        }
        // The leak check cannot run under strace's tracing: it is left to
        // the runs without it.
        const ProcessResult result = run_process({"strace",
                                                  "-f",
                                                  "-qq",
                                                  "-o",
                                                  log,
                                                  "-E",
                                                  "ASAN_OPTIONS=detect_leaks=0",
                                                  "-e",
                                                  "trace=clock_nanosleep",
                                                  "-e",
                                                  "inject=clock_nanosleep:retval=0",
                                                  LUMARCA,
                                                  "--board",
                                                  directory.file("run.board"),
                                                  "run",
                                                  "paced.com"},
                                                 options);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string calls = read_file(log);
        int count = 0;
        for (std::size_t at = calls.find("clock_nanosleep("); at != std::string::npos;
             at = calls.find("clock_nanosleep(", at + 1)) {
            ++count;
        }
        return count;
    };
    const int unpaced = sleeps(nullptr);
    EXPECT_EQ(sleeps("1000000000"), unpaced + 3);
    EXPECT_EQ(sleeps("0"), unpaced);
    ProcessOptions unparsed;
    unparsed.environment = {{"LUMARCA_ACCESS_NS", "fast"}};
    const ProcessResult refused =
        run_process({LUMARCA, "--board", directory.file("run.board"), "run", directory.file("paced.com")}, unparsed);
    EXPECT_EQ(refused.err,
              "lumarca: LUMARCA_ACCESS_NS: expected a whole number of nanoseconds from 0 to 1000000000, got fast\n");
    EXPECT_EQ(refused.status, 125);
}

// A board cut short under a running program ends the run with a line that
// says so, as kelvo ends, not by SIGBUS.
TEST(DosEnds, ABoardCutShortUnderTheProgramEndsTheRunWithALine)
{
    SKIP_WITHOUT_EMULATOR();
    ScratchDirectory directory;
    // Writes to the board's first port for ever.
    directory.write("loop.com", {0xB0, 0x05, 0xE6, 0xD0, 0xEB, 0xFC});
    const std::string board = directory.file("run.board");
    ASSERT_EQ(run_lumarca(directory, {"--board", board, "reset"}).status, 0);
    ProcessOptions options;
    options.working_directory = directory.path();
    options.interrupt_when = [&](pid_t) {
        const auto state = load_board(board);
        return state != nullptr && state->byte_writes > 0;
    };
    options.at_moment = [&] { ASSERT_EQ(truncate(board.c_str(), 100), 0); };
    options.time_limit = milliseconds(60'000);  // a bound on failure only
    const ProcessResult result = run_process({LUMARCA, "--board", board, "run", "loop.com"}, options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "lumarca: run: " + board + ": the board state file was cut short while in use\n");
    EXPECT_EQ(result.status, 125);
}

}  // namespace
