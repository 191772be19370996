// liblumarca as another program uses it: its C interface, its refusals,
// the board it leaves in its file, and what it exports.
#include "lumarca.h"

#include "sim/board_state.hpp"
#include "sim/trace_format.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct OpenBoard {
    OpenBoard() { EXPECT_EQ(lumarca_open_memory(&board), LUMARCA_OK); }
    ~OpenBoard() { lumarca_close(board); }
    OpenBoard(const OpenBoard&) = delete;
    OpenBoard& operator=(const OpenBoard&) = delete;
    lumarca_board* board = nullptr;
};

// Every bad call is answered with its code, whatever else it is given.
TEST(Library, BadCallsGetTheirCodes)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    unsigned value = 0;
    std::vector<unsigned char> frame(640 * 400 * 3);
    lumarca_board* closed = nullptr;
    ASSERT_EQ(lumarca_open_memory(&closed), LUMARCA_OK);
    lumarca_close(closed);
    const struct {
        const char* what;
        int code;
        int expected;
    } cases[] = {
        {"a null board", lumarca_out_byte(nullptr, 0xD0, 1), LUMARCA_ERROR_NO_BOARD},
        {"a null board, read", lumarca_in_byte(nullptr, 0xD8, &value), LUMARCA_ERROR_NO_BOARD},
        {"a null board's frame", lumarca_read_frame(nullptr, frame.data()), LUMARCA_ERROR_NO_BOARD},
        {"a closed board", lumarca_out_word(closed, 0xD4, 1), LUMARCA_ERROR_CLOSED},
        {"a closed board's BIOS", lumarca_crt_bios(closed, 0x0C), LUMARCA_ERROR_CLOSED},
        {"a byte to the column port", lumarca_out_byte(board, 0xD4, 1), LUMARCA_ERROR_PORT},
        {"a word to the index port", lumarca_out_word(board, 0xD0, 1), LUMARCA_ERROR_PORT},
        {"a read of the mode port", lumarca_in_byte(board, 0xDE, &value), LUMARCA_ERROR_PORT},
        {"an odd port", lumarca_out_byte(board, 0xD1, 1), LUMARCA_ERROR_PORT},
        {"a port past the board's", lumarca_out_byte(board, 0xE0, 1), LUMARCA_ERROR_PORT},
        {"port 0", lumarca_out_word(board, 0, 0), LUMARCA_ERROR_PORT},
        {"a byte of 9 bits", lumarca_out_byte(board, 0xD8, 256), LUMARCA_ERROR_VALUE},
        {"a word of 17 bits", lumarca_out_word(board, 0xD4, 0x10000), LUMARCA_ERROR_VALUE},
        {"a BIOS function there is not", lumarca_crt_bios(board, 0x0E), LUMARCA_ERROR_VALUE},
        {"no place for the value read", lumarca_in_byte(board, 0xD8, nullptr), LUMARCA_ERROR_NULL_POINTER},
        {"no frame", lumarca_read_frame(board, nullptr), LUMARCA_ERROR_NULL_POINTER},
        {"no handle to fill", lumarca_open_memory(nullptr), LUMARCA_ERROR_NULL_POINTER},
        {"no trace", lumarca_trace(board, nullptr), LUMARCA_ERROR_NULL_POINTER},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.code, test.expected);
        EXPECT_STRNE(lumarca_error_text(test.code), "unknown code");
    }
    lumarca_close(nullptr);
    lumarca_close(closed);  // twice: let be
    // None of them touched the board.
    ASSERT_EQ(lumarca_read_frame(board, frame.data()), LUMARCA_OK);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), static_cast<long>(frame.size()));
    EXPECT_STREQ(lumarca_error_text(1), "unknown code");
    EXPECT_STREQ(lumarca_version(), KELVO_VERSION);
}

// The board's answers are the device's own, as kelvo's ports give them.
TEST(Library, AccessesActOnTheBoardAsKelvosPortsDo)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    ASSERT_EQ(lumarca_out_word(board, 0xD4, 639), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD6, 399), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xD8, 11), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xDA, 22), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xDC, 33), LUMARCA_OK);
    unsigned green = 0;
    ASSERT_EQ(lumarca_in_byte(board, 0xDA, &green), LUMARCA_OK);
    EXPECT_EQ(green, 22u);
    // A zero word on the red port clears four pixels from the selection.
    ASSERT_EQ(lumarca_out_word(board, 0xD4, 636), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD8, 0), LUMARCA_OK);
    std::vector<unsigned char> frame(640 * 400 * 3);
    ASSERT_EQ(lumarca_read_frame(board, frame.data()), LUMARCA_OK);
    EXPECT_EQ(frame[(399 * 640 + 639) * 3 + 2], 0);
    // Outside the frame a write is ignored and a read gives 0.
    ASSERT_EQ(lumarca_out_word(board, 0xD6, 400), LUMARCA_OK);
    unsigned red = 1;
    ASSERT_EQ(lumarca_in_byte(board, 0xD8, &red), LUMARCA_OK);
    EXPECT_EQ(red, 0u);
}

// A kelvo run's trace made through the library leaves the board's file as
// the run left its own, byte for byte, and a looker sees each access as it
// is made.
TEST(Library, AKelvoTraceReplayedThroughTheLibraryLeavesTheSameFile)
{
    ScratchDirectory directory;
    const std::string trace = directory.file("run.trace");
    ProcessOptions options = on_board(directory);
    options.environment = {{"LUMARCA_BOARD", directory.file("kelvo.board")}, {"LUMARCA_TRACE", trace}};
    ASSERT_EQ(run_process({KELVO, "-c", "-m", SAMPLES + "/ramp8.bmp"}, options).status, 0);

    lumarca_board* board = nullptr;
    ASSERT_EQ(lumarca_open(directory.file("library.board").c_str(), &board), LUMARCA_OK);
    std::istringstream lines(read_file(trace));
    std::string line;
    long steps = 0;
    while (std::getline(lines, line)) {
        TraceStep step;
        std::string why;
        if (parse_trace_line(line, step, why) != TraceLine::step) {
            continue;
        }
        unsigned value = 0;
        int code = LUMARCA_OK;
        switch (step.kind) {
        case TraceKind::out_byte:
            code = lumarca_out_byte(board, step.port, step.value);
            break;
        case TraceKind::out_word:
            code = lumarca_out_word(board, step.port, step.value);
            break;
        case TraceKind::in_byte:
            code = lumarca_in_byte(board, step.port, &value);
            break;
        case TraceKind::bios:
            code = lumarca_crt_bios(board,
                                    step.call == BiosCall::start_text_display  ? 0x0C
                                    : step.call == BiosCall::stop_text_display ? 0x0D
                                                                               : 0x41);
            break;
        }
        ASSERT_EQ(code, LUMARCA_OK) << line;
        if (step.kind == TraceKind::in_byte) {
            ASSERT_EQ(value, step.value) << line;
        }
        ++steps;
    }
    ASSERT_GT(steps, 256000);
    // Read while the library still holds the board: every access is there.
    const auto held = load_board(directory.file("library.board"));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->byte_writes + held->word_writes + held->byte_reads, static_cast<std::uint64_t>(steps) - 2);
    lumarca_close(board);
    expect_same_board(*load_board(directory.file("library.board")), *load_board(directory.file("kelvo.board")));
}

// A board's trace, as LUMARCA_TRACE records a kelvo run: replayed by
// lumarca on a new board, it leaves that board's file as the library left
// its own. One board of a process records at a time.
TEST(Library, ATraceOfTheAccessesReplaysToTheSameBoard)
{
    ScratchDirectory directory;
    lumarca_board* board = nullptr;
    ASSERT_EQ(lumarca_open(directory.file("library.board").c_str(), &board), LUMARCA_OK);
    ASSERT_EQ(lumarca_trace(board, directory.file("board.trace").c_str()), LUMARCA_OK);
    OpenBoard other;
    EXPECT_EQ(lumarca_trace(other.board, directory.file("other.trace").c_str()), LUMARCA_ERROR_BUSY);
    unsigned value = 0;
    for (unsigned x = 0; x < 64; ++x) {
        ASSERT_EQ(lumarca_out_word(board, 0xD4, x * 9), LUMARCA_OK);
        ASSERT_EQ(lumarca_out_word(board, 0xD6, x * 5), LUMARCA_OK);
        ASSERT_EQ(lumarca_out_byte(board, 0xD8, x * 4), LUMARCA_OK);
        ASSERT_EQ(lumarca_in_byte(board, 0xD8, &value), LUMARCA_OK);
    }
    ASSERT_EQ(lumarca_out_byte(board, 0xDE, 1), LUMARCA_OK);
    ASSERT_EQ(lumarca_crt_bios(board, 0x41), LUMARCA_OK);
    EXPECT_EQ(lumarca_out_byte(board, 0xD4, 1), LUMARCA_ERROR_PORT);  // refused, so not in the trace
    lumarca_close(board);
    const ProcessResult replayed =
        run_process({LUMARCA, "--board", directory.file("replayed.board"), "replay", directory.file("board.trace")});
    EXPECT_EQ(replayed.err, "");
    EXPECT_EQ(replayed.status, 0);
    EXPECT_EQ(read_file(directory.file("replayed.board")), read_file(directory.file("library.board")));
    // Closed, the first board has let the recorder go.
    EXPECT_EQ(lumarca_trace(other.board, directory.file("other.trace").c_str()), LUMARCA_OK);
}

// A file that is no board is refused and left as it was; a board the
// library holds is waited for by kelvo, as any run's is.
TEST(Library, AFileThatIsNoBoardIsRefused)
{
    ScratchDirectory directory;
    directory.write("notes.txt", {'n', 'o', '\n'});
    lumarca_board* board = nullptr;
    EXPECT_EQ(lumarca_open(directory.file("notes.txt").c_str(), &board), LUMARCA_ERROR_UNUSABLE);
    EXPECT_EQ(board, nullptr);
    EXPECT_EQ(read_file(directory.file("notes.txt")), "no\n");
    EXPECT_EQ(lumarca_open(directory.file("no/such/folder.board").c_str(), &board), LUMARCA_ERROR_UNUSABLE);
}

// A host run by root never makes a board where another user's link in a
// sticky folder open to all leads, as kelvo does not.
TEST(Library, ALinkOfAnotherUserInAStickyFolderOpenToAllIsNotFollowed)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a link to another user";
    }
    ScratchDirectory directory;
    const std::string shared = directory.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(directory.file("victim").c_str(), 0700), 0);
    ASSERT_EQ(symlink("../victim/new.board", (shared + "/b.board").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/b.board").c_str(), 65534, 65534), 0);
    lumarca_board* board = nullptr;
    EXPECT_EQ(lumarca_open((shared + "/b.board").c_str(), &board), LUMARCA_ERROR_UNUSABLE);
    EXPECT_EQ(board, nullptr);
    lumarca_close(board);
    EXPECT_TRUE(std::filesystem::is_empty(directory.file("victim")));
    // The folder's owner's link is followed.
    ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    ASSERT_EQ(lumarca_open((shared + "/b.board").c_str(), &board), LUMARCA_OK);
    lumarca_close(board);
    EXPECT_FALSE(std::filesystem::is_empty(directory.file("victim")));
}

// The byte writes a board's file counts, read alone: 0 while there is none.
std::uint64_t byte_writes_of(const std::string& path)
{
    std::uint64_t count = 0;
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file >= 0 && pread(file, &count, sizeof count, offsetof(BoardState, byte_writes)) != sizeof count) {
        count = 0;
    }
    if (file >= 0) {
        close(file);
    }
    return count;
}

// A host killed by SIGKILL while it draws, at whatever store it has come
// to, leaves a board that lumarca loads and whose lock went with the host:
// a reset takes it at once, and another host opens it.
TEST(Library, AHostKilledWhileItDrawsLeavesTheBoardWhole)
{
    ScratchDirectory directory;
    const std::string path = directory.board();
    for (std::uint64_t drawn : {20'000u, 200'000u}) {
        SCOPED_TRACE(drawn);
        const pid_t host = fork();
        ASSERT_GE(host, 0);
        if (host == 0) {
            lumarca_board* board = nullptr;
            if (lumarca_open(path.c_str(), &board) != LUMARCA_OK) {
                _exit(1);
            }
            // Draws until it is killed.
            for (unsigned i = 0;; ++i) {
                lumarca_out_word(board, 0xD4, i % 640);
                lumarca_out_word(board, 0xD6, i / 640 % 400);
                lumarca_out_byte(board, 0xD8, i & 0xFF);
                lumarca_out_byte(board, 0xDA, i >> 8 & 0xFF);
                lumarca_out_byte(board, 0xDC, 7);
            }
        }
        // Seen drawing, its accesses in the file, it is killed. The time is
        // a bound on failure only.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (byte_writes_of(path) < drawn && std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_EQ(kill(host, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(host, &status, 0), host);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the host ended before it was killed: " << status;
        const auto state = load_board(path);
        ASSERT_NE(state, nullptr);
        EXPECT_GE(state->byte_writes, drawn);
        const ProcessResult looked = run_process({LUMARCA, "--board", path, "status"});
        EXPECT_EQ(looked.err, "");
        EXPECT_EQ(looked.status, 0);
        lumarca_board* board = nullptr;
        ASSERT_EQ(lumarca_open(path.c_str(), &board), LUMARCA_OK);
        lumarca_close(board);
        const ProcessResult reset = run_process({LUMARCA, "--board", path, "reset"});
        EXPECT_EQ(reset.err, "");
        EXPECT_EQ(reset.status, 0);
    }
}

// Only the interface leaves the library, under a versioned name, and the
// Debian package's symbols file lists exactly what leaves it.
TEST(Library, ExportsOnlyItsInterfaceUnderAVersionedName)
{
    const ProcessResult symbols = run_process({"nm", "-D", "--defined-only", LIBRARY_FILE});
    ASSERT_EQ(symbols.status, 0) << symbols.err;
    std::istringstream lines(symbols.out);
    std::string address;
    std::string type;
    std::string name;
    int exported = 0;
    std::string listed;
    while (lines >> address >> type >> name) {
        if (type == "A") {
            EXPECT_EQ(name, "LUMARCA_0");  // the version the names carry
            listed += " LUMARCA_0@LUMARCA_0 0.3\n";
            continue;
        }
        EXPECT_EQ(name.rfind("lumarca_", 0), 0u) << name;
        listed += " " + name.substr(0, name.find('@')) + "@LUMARCA_0 0.3\n";
        ++exported;
    }
    EXPECT_EQ(exported, 11);
    EXPECT_EQ(read_file(SYMBOLS_FILE),
              "liblumarca.so.0 liblumarca0 #MINVER#\n* Build-Depends-Package: liblumarca-dev\n" + listed);
    const ProcessResult dynamic = run_process({"readelf", "-d", LIBRARY_FILE});
    EXPECT_NE(dynamic.out.find("Library soname: [liblumarca.so.0]"), std::string::npos) << dynamic.out;
}

}  // namespace
