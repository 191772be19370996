// liblumarca as another program uses it: its C interface, its refusals,
// the board it leaves in its file, and what it exports.
#include "lumarca.h"

#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/restore_drawing.h"
#include "trace/trace_format.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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
        {"no trace to stop", lumarca_trace(board, nullptr), LUMARCA_OK},
        {"a closed board's trace", lumarca_trace(closed, "t"), LUMARCA_ERROR_CLOSED},
        {"a policy there is not", lumarca_trace_on_failure(board, 2), LUMARCA_ERROR_VALUE},
        {"a closed board's policy", lumarca_trace_on_failure(closed, LUMARCA_TRACE_DROP), LUMARCA_ERROR_CLOSED},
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
    // The library's version is its own, as the header gives it.
    EXPECT_STREQ(lumarca_version(),
                 (std::to_string(LUMARCA_VERSION_MAJOR) + "." + std::to_string(LUMARCA_VERSION_MINOR) + "." +
                  std::to_string(LUMARCA_VERSION_PATCH))
                     .c_str());
    EXPECT_EQ(LUMARCA_VERSION, LUMARCA_MAKE_VERSION(0, 6, 0));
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
        case TraceKind::reset:
            code = lumarca_reset(board, step.reset == BoardReset::power_on ? LUMARCA_POWER_ON : LUMARCA_BUS_RESET);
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
// its own.
TEST(Library, ATraceOfTheAccessesReplaysToTheSameBoard)
{
    ScratchDirectory directory;
    lumarca_board* board = nullptr;
    ASSERT_EQ(lumarca_open(directory.file("library.board").c_str(), &board), LUMARCA_OK);
    ASSERT_EQ(lumarca_trace(board, directory.file("board.trace").c_str()), LUMARCA_OK);
    unsigned value = 0;
    for (unsigned x = 0; x < 64; ++x) {
        ASSERT_EQ(lumarca_out_word(board, 0xD4, x * 9), LUMARCA_OK);
        ASSERT_EQ(lumarca_out_word(board, 0xD6, x * 5), LUMARCA_OK);
        ASSERT_EQ(lumarca_out_byte(board, 0xD8, x * 4), LUMARCA_OK);
        ASSERT_EQ(lumarca_in_byte(board, 0xD8, &value), LUMARCA_OK);
    }
    ASSERT_EQ(lumarca_out_byte(board, 0xDE, 1), LUMARCA_OK);
    ASSERT_EQ(lumarca_crt_bios(board, 0x41), LUMARCA_OK);
    ASSERT_EQ(lumarca_crt_bios(board, 0x0D), LUMARCA_OK);
    // The graphics display, stopped, is started again.
    ASSERT_EQ(lumarca_crt_bios(board, 0x40), LUMARCA_OK);
    lumarca_status status{};
    ASSERT_EQ(lumarca_get_status(board, &status), LUMARCA_OK);
    EXPECT_EQ(std::make_pair(status.text_display, status.graphics_display), std::make_pair(0u, 1u));
    EXPECT_EQ(lumarca_out_byte(board, 0xD4, 1), LUMARCA_ERROR_PORT);  // refused, so not in the trace
    lumarca_close(board);
    const std::string traced = read_file(directory.file("board.trace"));
    const std::string last_lines =
        "outb 00DE 01\nbios stop_graphics_display\nbios stop_text_display\nbios start_graphics_display\n";
    EXPECT_EQ(traced.substr(traced.size() - last_lines.size()), last_lines);
    const ProcessResult replayed =
        run_process({LUMARCA, "--board", directory.file("replayed.board"), "replay", directory.file("board.trace")});
    EXPECT_EQ(replayed.err, "");
    EXPECT_EQ(replayed.status, 0);
    EXPECT_EQ(read_file(directory.file("replayed.board")), read_file(directory.file("library.board")));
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
    // A folder that is not there is the file's failure, as the header has it.
    EXPECT_EQ(lumarca_open(directory.file("no/such/folder.board").c_str(), &board), LUMARCA_ERROR_FILE);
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

const std::string TRACE_HEADER_LINE = "# lumarca trace 1\n";

// The lines of pixels from to end of phase as trace_host draws them.
std::string pixel_lines(int phase, long from, long end)
{
    std::string lines;
    char line[128];
    for (long i = from; i < end; ++i) {
        const long value = (i + phase) & 0xFF;
        std::snprintf(line,
                      sizeof line,
                      "outw 00D4 %04lX\noutw 00D6 %04lX\noutb 00D8 %02lX\ninb 00D8 %02lX\n",
                      i % 640,
                      (phase * 7 + i / 640) % 400,
                      value,
                      value);
        lines += line;
    }
    return lines;
}

long lines_in(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// Fails, naming the first line that differs, unless two texts of many
// lines are the same.
void expect_same_lines(const std::string& actual, const std::string& expected)
{
    if (actual == expected) {
        return;
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    const std::size_t start = actual.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = start == std::string::npos || at == 0 ? 0 : start + 1;
    ADD_FAILURE() << "line " << lines_in(actual.substr(0, from)) + 1 << " differs: \""
                  << actual.substr(from, actual.find('\n', from) - from) << "\", not \""
                  << expected.substr(from, expected.find('\n', from) - from) << "\"";
}

// Replayed by lumarca on a new board, the trace leaves it as board_path.
void expect_replays_to(const ScratchDirectory& directory, const std::string& trace, const std::string& board_path)
{
    const std::string replayed = directory.file("replayed.board");
    std::filesystem::remove(replayed);
    const ProcessResult replay = run_process({LUMARCA, "--board", replayed, "replay", trace});
    EXPECT_EQ(replay.err, "");
    EXPECT_EQ(replay.status, 0);
    EXPECT_EQ(read_file(replayed), read_file(board_path)) << trace;
}

std::string fields_of(const lumarca_status& status);
std::vector<unsigned char> saved_from_file(const std::string& path);

// The two resets, on a board in its file that records its trace: a bus
// reset clears the bus's settings and keeps the frame and the counts, a
// power-on leaves the board as lumarca reset makes it; each is a step of
// the trace that lumarca replays to the same board and compares.
TEST(LibraryTraces, TheResetsAreStepsOfTheirOwn)
{
    ScratchDirectory directory;
    lumarca_board* board = nullptr;
    ASSERT_EQ(lumarca_open(directory.board().c_str(), &board), LUMARCA_OK);
    ASSERT_EQ(lumarca_trace(board, directory.file("run.trace").c_str()), LUMARCA_OK);
    const auto draw = [&] {
        ASSERT_EQ(lumarca_out_byte(board, 0xD0, 0x1E), LUMARCA_OK);
        ASSERT_EQ(lumarca_out_byte(board, 0xD2, 0x8C), LUMARCA_OK);
        ASSERT_EQ(lumarca_out_byte(board, 0xDE, 1), LUMARCA_OK);
        ASSERT_EQ(lumarca_out_word(board, 0xD4, 10), LUMARCA_OK);
        ASSERT_EQ(lumarca_out_word(board, 0xD6, 20), LUMARCA_OK);
        ASSERT_EQ(lumarca_out_byte(board, 0xDA, 99), LUMARCA_OK);
        ASSERT_EQ(lumarca_crt_bios(board, 0x0D), LUMARCA_OK);
        ASSERT_EQ(lumarca_crt_bios(board, 0x41), LUMARCA_OK);
    };
    draw();
    std::vector<unsigned char> frame(640 * 400 * 3);
    ASSERT_EQ(lumarca_read_frame(board, frame.data()), LUMARCA_OK);
    const unsigned long long drawn = lumarca_frame_generation(board);
    ASSERT_EQ(lumarca_reset(board, LUMARCA_BUS_RESET), LUMARCA_OK);
    lumarca_status status{};
    ASSERT_EQ(lumarca_get_status(board, &status), LUMARCA_OK);
    lumarca_status expected{};
    expected.text_display = 1;
    expected.graphics_display = 1;
    expected.byte_writes = 4;
    expected.word_writes = 2;
    EXPECT_EQ(fields_of(status), fields_of(expected));
    std::vector<unsigned char> kept(640 * 400 * 3);
    ASSERT_EQ(lumarca_read_frame(board, kept.data()), LUMARCA_OK);
    EXPECT_TRUE(kept == frame);
    // The displays shown again: a new generation, and no row changed.
    EXPECT_NE(lumarca_frame_generation(board), drawn);
    unsigned first = 9;
    unsigned end = 9;
    ASSERT_EQ(lumarca_changed_rows(board, drawn, &first, &end), LUMARCA_OK);
    EXPECT_EQ(first, end);

    draw();
    const unsigned long long drawn_again = lumarca_frame_generation(board);
    ASSERT_EQ(lumarca_reset(board, LUMARCA_POWER_ON), LUMARCA_OK);
    ASSERT_EQ(lumarca_changed_rows(board, drawn_again, &first, &end), LUMARCA_OK);
    EXPECT_EQ(std::make_pair(first, end), std::make_pair(20u, 21u));
    EXPECT_EQ(lumarca_reset(board, 2), LUMARCA_ERROR_VALUE);
    EXPECT_STREQ(lumarca_error_detail(board), "no reset 2 (LUMARCA_POWER_ON or LUMARCA_BUS_RESET)");
    std::vector<unsigned char> after(lumarca_state_size());
    ASSERT_EQ(lumarca_save_state(board, after.data(), after.size()), LUMARCA_OK);
    lumarca_close(board);

    // As lumarca reset makes a board.
    const std::string fresh = directory.file("fresh.board");
    ASSERT_EQ(run_process({LUMARCA, "--board", fresh, "reset"}).status, 0);
    EXPECT_TRUE(saved_from_file(fresh) == after);
    // The trace: the steps as written, replayed to the same board, and
    // compared equal to itself.
    const std::string trace = read_file(directory.file("run.trace"));
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 19);  // the first line, 8 + 1 + 8 + 1
    EXPECT_NE(trace.find("bios stop_graphics_display\nreset bus\noutb 00D0 1E\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.substr(trace.size() - 15), "reset power_on\n");
    expect_replays_to(directory, directory.file("run.trace"), directory.board());
    const ProcessResult compared =
        run_process({LUMARCA, "compare", directory.file("run.trace"), directory.file("run.trace")});
    EXPECT_EQ(compared.out + compared.err, "");
    EXPECT_EQ(compared.status, 0);
}

// Two boards of one C host, each recording its own trace at once, their
// accesses in turn, several buffers' worth: each trace replays to its
// board.
TEST(LibraryTraces, TwoBoardsOfOneHostEachRecordTheirOwn)
{
    ScratchDirectory directory;
    const ProcessResult host = run_process({TRACE_HOST,
                                            "two",
                                            directory.file("1.board"),
                                            directory.file("1.trace"),
                                            directory.file("2.board"),
                                            directory.file("2.trace"),
                                            "5000"});
    ASSERT_EQ(host.err, "");
    ASSERT_EQ(host.out, "");
    ASSERT_EQ(host.status, 0);
    expect_same_lines(read_file(directory.file("1.trace")), TRACE_HEADER_LINE + pixel_lines(1, 0, 5000));
    expect_same_lines(read_file(directory.file("2.trace")), TRACE_HEADER_LINE + pixel_lines(2, 0, 5000));
    expect_replays_to(directory, directory.file("1.trace"), directory.file("1.board"));
    expect_replays_to(directory, directory.file("2.trace"), directory.file("2.board"));
}

// A trace moved to another file ends whole, and so does a trace stopped:
// each holds its own accesses, none of those made untraced after, though
// the host is killed before it closes the board.
TEST(LibraryTraces, AMovedOrStoppedTraceIsWhole)
{
    ScratchDirectory directory;
    constexpr long PIXELS = 3000;
    const ProcessResult host = run_process({TRACE_HOST,
                                            "move",
                                            directory.board(),
                                            directory.file("1.trace"),
                                            directory.file("2.trace"),
                                            std::to_string(PIXELS)});
    EXPECT_EQ(host.err, "");
    EXPECT_EQ(host.out, "");
    EXPECT_EQ(host.status, 128 + SIGKILL);
    expect_same_lines(read_file(directory.file("1.trace")), TRACE_HEADER_LINE + pixel_lines(1, 0, PIXELS));
    expect_same_lines(read_file(directory.file("2.trace")), TRACE_HEADER_LINE + pixel_lines(2, 0, PIXELS));
    const auto board = load_board(directory.board());
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->byte_writes, 3u * PIXELS);
    EXPECT_EQ(board->word_writes, 6u * PIXELS);
}

// A host killed loses the lines still in its board's buffer, at most
// 5,461 (64 KiB of the shortest), as lumarca(3) says; the trace holds the
// lines before them whole, and the board every access.
TEST(LibraryTraces, AKilledHostsTraceLacksAtMostItsBuffer)
{
    ScratchDirectory directory;
    constexpr long PIXELS = 20000;
    const ProcessResult host =
        run_process({TRACE_HOST, "killed", directory.board(), directory.file("t.trace"), std::to_string(PIXELS)});
    EXPECT_EQ(host.err, "");
    EXPECT_EQ(host.status, 128 + SIGKILL);
    const std::string traced = read_file(directory.file("t.trace"));
    const std::string all = TRACE_HEADER_LINE + pixel_lines(1, 0, PIXELS);
    expect_same_lines(traced, all.substr(0, traced.size()));
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced.back(), '\n');
    const long lost = lines_in(all) - lines_in(traced);
    EXPECT_GT(lost, 0) << "the lines were not buffered";
    EXPECT_LE(lost, 5461);
    const auto board = load_board(directory.board());
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->byte_writes, static_cast<std::uint64_t>(PIXELS));
    EXPECT_EQ(board->byte_reads, static_cast<std::uint64_t>(PIXELS));
}

// Which of trace_host's accesses (from 1) writes the buffer out for the
// time'th time: the first that finds more than 64 KiB less a longest line
// in it.
long access_that_writes_out(int time)
{
    const std::string lines = pixel_lines(1, 0, 20000);
    constexpr std::size_t ROOM_END = (std::size_t{64} << 10) - 28;
    std::size_t buffered = 0;
    long access = 0;
    for (std::size_t at = 0; at < lines.size(); ++access) {
        const std::size_t end = lines.find('\n', at) + 1;
        if (buffered > ROOM_END) {
            if (--time == 0) {
                return access + 1;
            }
            buffered = 0;
        }
        buffered += end - at;
        at = end;
    }
    return -1;
}

struct TraceFailure {
    const char* policy;
    std::string out;  // with @TRACE@ for the trace's path
    bool refused;
};

// The second write of the buffer fails (a full disk, as strace makes it):
// refused, that access is refused as an access whose line could not be
// written always was, and the next ones go on, the trace keeping every
// access the board took; dropped, the trace ends at its last whole line
// written, and every access is made, the board's words saying why.
TEST(LibraryTraces, ATraceThatCannotBeWrittenRefusesTheAccessOrIsDropped)
{
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed here (scripts/deps installs it)";
    }
    constexpr long PIXELS = 4000;
    const long refused = access_that_writes_out(2);
    ASSERT_GT(refused, 0);
    const std::vector<TraceFailure> cases = {
        {"refuse",
         "access " + std::to_string(refused) + ": -7\ndetail: LUMARCA_TRACE: @TRACE@: No space left on device\n",
         true},
        {"drop",
         "detail: LUMARCA_TRACE: @TRACE@: No space left on device; the trace is dropped, and the accesses go on "
         "untraced\n",
         false},
    };
    for (const TraceFailure& test : cases) {
        SCOPED_TRACE(test.policy);
        ScratchDirectory directory;
        const std::string trace = directory.file("t.trace");
        // The header's write is the first, the buffer's first the second.
        const ProcessResult host =
            run_process(failing_at_call("write",
                                        "3",
                                        "ENOSPC",
                                        trace,
                                        {TRACE_HOST, test.policy, directory.board(), trace, std::to_string(PIXELS)}));
        std::string out = test.out;
        out.replace(out.find("@TRACE@"), 7, trace);
        EXPECT_EQ(host.out, out);
        EXPECT_EQ(host.status, 0) << host.err;
        const auto board = load_board(directory.board());
        ASSERT_NE(board, nullptr);
        const std::string all = TRACE_HEADER_LINE + pixel_lines(1, 0, PIXELS);
        const std::string traced = read_file(trace);
        const std::uint64_t made = board->byte_writes + board->word_writes + board->byte_reads;
        if (test.refused) {
            // The board lacks the access refused, and so does the trace,
            // which holds every other.
            EXPECT_EQ(made, 4u * PIXELS - 1);
            std::size_t start = 0;
            for (long line = 0; line < refused; ++line) {
                start = all.find('\n', start) + 1;
            }
            expect_same_lines(traced.substr(0, start), all.substr(0, start));
            EXPECT_EQ(lines_in(traced), lines_in(all) - 1);
            expect_replays_to(directory, trace, directory.board());
        } else {
            EXPECT_EQ(made, 4u * PIXELS);
            const long first_out = access_that_writes_out(1);
            std::size_t end = 0;
            for (long line = 0; line < first_out; ++line) {
                end = all.find('\n', end) + 1;
            }
            expect_same_lines(traced, all.substr(0, end));
        }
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
    std::vector<std::string> versions;
    // The library version a name's version came with, which a program
    // that calls it needs: the first library's, 0.3, then 0.N.0 for
    // LUMARCA_0.N.
    const auto added_in = [](const std::string& version) {
        return version == "LUMARCA_0" ? std::string("0.3") : version.substr(std::strlen("LUMARCA_")) + ".0";
    };
    while (lines >> address >> type >> name) {
        if (type == "A") {
            versions.push_back(name);  // the versions the names carry
            listed += " " + name + "@" + name + " " + added_in(name) + "\n";
            continue;
        }
        EXPECT_EQ(name.rfind("lumarca_", 0), 0u) << name;
        const std::size_t at = name.find("@@");
        listed += " " + name.substr(0, at) + "@" + name.substr(at + 2) + " " + added_in(name.substr(at + 2)) + "\n";
        ++exported;
    }
    // The first calls keep their version; the later ones have their own.
    EXPECT_EQ(versions, (std::vector<std::string>{"LUMARCA_0", "LUMARCA_0.4", "LUMARCA_0.5", "LUMARCA_0.6"}));
    EXPECT_EQ(exported, 27);
    EXPECT_NE(listed.find(" lumarca_open@LUMARCA_0 0.3\n"), std::string::npos);
    EXPECT_NE(listed.find(" lumarca_trace_on_failure@LUMARCA_0.5 0.5.0\n"), std::string::npos);
    EXPECT_EQ(read_file(SYMBOLS_FILE),
              "liblumarca.so.0 liblumarca0 #MINVER#\n* Build-Depends-Package: liblumarca-dev\n" + listed);
    const ProcessResult dynamic = run_process({"readelf", "-d", LIBRARY_FILE});
    EXPECT_NE(dynamic.out.find("Library soname: [liblumarca.so.0]"), std::string::npos) << dynamic.out;
}

// A C host links the library alone: it needs no C++ runtime.
TEST(Library, NeedsNoCxxRuntime)
{
    const ProcessResult dynamic = run_process({"readelf", "-d", LIBRARY_FILE});
    ASSERT_EQ(dynamic.status, 0) << dynamic.err;
    EXPECT_NE(dynamic.out.find("Shared library: [libc.so.6]"), std::string::npos) << dynamic.out;
    for (const char* runtime : {"libstdc++", "libgcc_s"}) {
        EXPECT_EQ(dynamic.out.find(runtime), std::string::npos) << dynamic.out;
    }
}

// The Python example, through ctypes, draws and reads back as it says.
TEST(Library, ThePythonExampleDrawsAndReadsBack)
{
    if (!has_command("python3")) {
        GTEST_SKIP() << "python3 is missing here";
    }
    if (KELVO_SANITIZED) {
        GTEST_SKIP() << "a library built with the sanitizers loads only into a program built with them";
    }
    const ProcessResult drawn = run_process({"python3", EXAMPLES_DIRECTORY "/draw.py", LIBRARY_FILE});
    EXPECT_EQ(drawn.err, "");
    EXPECT_EQ(drawn.out, "rows 100 to 199 changed; pixel (150, 150) is FF0000\n");
    EXPECT_EQ(drawn.status, 0);
}

}  // namespace

namespace {

// Boards opened, drawn on and closed on many threads at once are each
// their own: every handle open at one moment is another, and each thread
// reads back only what it drew.
TEST(LibraryThreads, BoardsOpenedOnManyThreadsAtOnceAreEachTheirOwn)
{
    ScratchDirectory directory;
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 12;
    std::vector<lumarca_board*> open_at_once(THREADS * ROUNDS);
    std::barrier all_open(THREADS);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::vector<unsigned char> frame(640 * 400 * 3);
            for (int round = 0; round < ROUNDS; ++round) {
                lumarca_board* board = nullptr;
                const std::string path = directory.file(std::to_string(t) + "-" + std::to_string(round) + ".board");
                const int opened = round % 2 == 0 ? lumarca_open_memory(&board) : lumarca_open(path.c_str(), &board);
                open_at_once[t * ROUNDS + round] = board;
                all_open.arrive_and_wait();
                const auto value = static_cast<unsigned>(t * ROUNDS + round);
                const bool drawn = opened == LUMARCA_OK && lumarca_out_word(board, 0xD4, value) == LUMARCA_OK &&
                                   lumarca_out_word(board, 0xD6, 7) == LUMARCA_OK &&
                                   lumarca_out_byte(board, 0xDA, value + 1) == LUMARCA_OK &&
                                   lumarca_read_frame(board, frame.data()) == LUMARCA_OK &&
                                   frame[(7 * 640 + value) * 3 + 1] == value + 1 &&
                                   std::count(frame.begin(), frame.end(), 0) == static_cast<long>(frame.size()) - 1;
                failures += drawn ? 0 : 1;
                all_open.arrive_and_wait();
                lumarca_close(board);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (int round = 0; round < ROUNDS; ++round) {
        std::set<lumarca_board*> handles;
        for (int t = 0; t < THREADS; ++t) {
            handles.insert(open_at_once[t * ROUNDS + round]);
        }
        EXPECT_EQ(handles.size(), static_cast<std::size_t>(THREADS)) << "round " << round;
    }
}

// Threads that open one board at once: one has it, the others are told
// at once that this program holds it.
TEST(LibraryThreads, OneOfManyThreadsOpeningABoardAtOnceHasIt)
{
    ScratchDirectory directory;
    const std::string path = directory.board();
    constexpr int THREADS = 6;
    std::barrier together(THREADS);
    std::vector<int> codes(THREADS);
    std::vector<std::string> details(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            lumarca_board* board = nullptr;
            together.arrive_and_wait();
            codes[t] = lumarca_open(path.c_str(), &board);
            details[t] = lumarca_error_detail(codes[t] == LUMARCA_OK ? board : nullptr);
            together.arrive_and_wait();
            lumarca_close(board);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(codes.begin(), codes.end(), LUMARCA_OK), 1);
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(details[t], codes[t] == LUMARCA_OK ? "" : path + ": this program holds the board already");
    }
}

// Boards on several threads, each recording its own trace at once, in
// several buffers' worth of lines, and moving it once: each trace holds its
// own board's accesses, whole.
TEST(LibraryThreads, EachThreadsBoardRecordsItsOwnTrace)
{
    ScratchDirectory directory;
    constexpr int THREADS = 6;
    constexpr unsigned PIXELS = 6000;
    std::barrier together(THREADS);
    std::vector<int> failures(THREADS);
    std::vector<std::thread> threads;
    const auto trace_of = [&](int t, int part) {
        char name[32];
        std::snprintf(name, sizeof name, "t%d-%d.trace", t, part);
        return directory.file(name);
    };
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            lumarca_board* board = nullptr;
            const std::string path = directory.file(std::to_string(t) + ".board");
            int& failed = failures[t];
            failed += t % 2 == 0 ? lumarca_open_memory(&board) : lumarca_open(path.c_str(), &board);
            together.arrive_and_wait();
            failed += lumarca_trace(board, trace_of(t, 1).c_str());
            for (unsigned i = 0; i < 2 * PIXELS; ++i) {
                if (i == PIXELS) {
                    failed += lumarca_trace(board, trace_of(t, 2).c_str());
                }
                failed += lumarca_out_word(board, 0xD4, i % 640);
                failed += lumarca_out_word(board, 0xD6, static_cast<unsigned>(t));
                failed += lumarca_out_byte(board, 0xD8, (i + t) & 0xFF);
            }
            together.arrive_and_wait();
            lumarca_close(board);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < THREADS; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(failures[t], 0);
        for (int part = 1; part <= 2; ++part) {
            std::string expected = TRACE_HEADER_LINE;
            char line[64];
            for (unsigned i = (part - 1) * PIXELS; i < part * PIXELS; ++i) {
                std::snprintf(
                    line, sizeof line, "outw 00D4 %04X\noutw 00D6 %04X\noutb 00D8 %02X\n", i % 640, t, (i + t) & 0xFF);
                expected += line;
            }
            expect_same_lines(read_file(trace_of(t, part)), expected);
        }
    }
}

// The frame's readers on one thread while another draws: the generation
// only grows, the rows it says changed hold every change, and once the
// drawing ends the readers' frame is the board's.
TEST(LibraryThreads, TheFramesReadersRunBesideTheAccesses)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    std::atomic<bool> drawn{false};
    std::thread drawer([&] {
        for (unsigned i = 0; i < 64000; ++i) {
            lumarca_out_word(board, 0xD4, i % 640);
            lumarca_out_word(board, 0xD6, i / 160 % 400);
            lumarca_out_byte(board, 0xD8, i & 0xFF);
            lumarca_out_byte(board, 0xDC, 9);
        }
        drawn = true;
    });
    std::vector<unsigned char> shown(640 * 400 * 4);
    std::vector<unsigned char> frame(640 * 400 * 3);
    unsigned long long generation = 0;
    bool grew_only = true;
    for (bool last = false; !last;) {
        last = drawn.load();
        const unsigned long long now = lumarca_frame_generation(board);
        grew_only = grew_only && now >= generation;
        unsigned first = 0;
        unsigned end = 0;
        ASSERT_EQ(lumarca_changed_rows(board, generation, &first, &end), LUMARCA_OK);
        ASSERT_EQ(lumarca_read_frame_as(board, LUMARCA_FORMAT_XRGB8888, 640 * 4, shown.data()), LUMARCA_OK);
        ASSERT_EQ(lumarca_read_frame(board, frame.data()), LUMARCA_OK);
        generation = now;
    }
    drawer.join();
    EXPECT_TRUE(grew_only);
    // Every row drawn: 64000 pixels, 160 a row, 400 rows.
    ASSERT_EQ(lumarca_read_frame(board, frame.data()), LUMARCA_OK);
    for (unsigned i = 0; i < 64000; ++i) {
        const std::size_t at = ((i / 160 % 400) * 640 + i % 640) * 3;
        ASSERT_EQ(frame[at], i & 0xFF) << i;
        ASSERT_EQ(frame[at + 2], 9) << i;
    }
    const unsigned long long final_generation = lumarca_frame_generation(board);
    EXPECT_EQ(lumarca_frame_generation(board), final_generation);
}

// The status and a saved state taken on one thread while another makes
// accesses give the board as it was at one moment between two accesses:
// the accesses run in rounds of a column, a red byte and a read, so the
// counts say which moment, and the selection and the frame must be that
// moment's. The drawer goes on until the reader has taken its copies.
TEST(LibraryThreads, TheStatusAndASavedStateAreOfOneMoment)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    std::atomic<bool> taken{false};
    std::thread drawer([&] {
        unsigned value = 0;
        for (unsigned n = 0; !taken.load(std::memory_order_relaxed); ++n) {
            lumarca_out_word(board, 0xD4, n % 640);
            lumarca_out_byte(board, 0xD8, n & 0xFF);
            lumarca_in_byte(board, 0xD8, &value);
        }
    });
    // Whether the counts and column are those after a whole number of
    // the round's accesses, and say the same column.
    const auto one_moment =
        [](unsigned long long words, unsigned long long bytes, unsigned long long reads, unsigned column) {
            // After whole rounds, after a round's column, after its red byte.
            const bool counts = (words == bytes && bytes == reads) || (words == bytes + 1 && bytes == reads) ||
                                (words == bytes && bytes == reads + 1);
            return counts && (words == 0 || column == (words - 1) % 640);
        };
    // Taken once the drawer is under way, seen by its counts.
    for (lumarca_status status{}; status.byte_writes < 10000;) {
        ASSERT_EQ(lumarca_get_status(board, &status), LUMARCA_OK);
    }
    unsigned inconsistent = 0;
    for (int copy = 0; copy < 2000; ++copy) {
        lumarca_status status{};
        ASSERT_EQ(lumarca_get_status(board, &status), LUMARCA_OK);
        const bool good = one_moment(status.word_writes, status.byte_writes, status.byte_reads, status.column);
        inconsistent += good ? 0 : 1;
        if (!good && inconsistent < 4) {
            ADD_FAILURE() << status.word_writes << " " << status.byte_writes << " " << status.byte_reads << " "
                          << status.column;
        }
    }
    std::vector<unsigned char> saved(lumarca_state_size());
    for (int copy = 0; copy < 20; ++copy) {
        ASSERT_EQ(lumarca_save_state(board, saved.data(), saved.size()), LUMARCA_OK);
        const auto number = [&](std::size_t at) {
            unsigned long long value = 0;
            for (int i = 7; i >= 0; --i) {
                value = value << 8 | saved[at + i];
            }
            return value;
        };
        const unsigned long long bytes = number(56);
        const unsigned column = saved[52] | saved[53] << 8;
        bool frame_of_it = true;
        // Row 0: each column's red as the last of the first bytes rounds
        // wrote there.
        for (unsigned x = 0; x < 640 && frame_of_it; ++x) {
            const unsigned expected = x < bytes ? ((bytes - 1 - x) / 640 * 640 + x) & 0xFF : 0;
            frame_of_it = saved[80 + x * 3] == expected;
        }
        inconsistent += one_moment(number(64), bytes, number(72), column) && frame_of_it ? 0 : 1;
    }
    taken = true;
    drawer.join();
    EXPECT_EQ(inconsistent, 0u);
}

// A process that holds a board's lock until told to let it go, through
// the library.
struct HolderProcess {
    explicit HolderProcess(const std::string& path)
    {
        EXPECT_EQ(pipe(held), 0);
        EXPECT_EQ(pipe(go), 0);
        pid = fork();
        if (pid == 0) {
            alarm(60);  // a bound on failure only
            close(go[1]);
            lumarca_board* board = nullptr;
            const char opened = lumarca_open(path.c_str(), &board) == LUMARCA_OK ? 'y' : 'n';
            char told = 0;
            if (write(held[1], &opened, 1) != 1 || read(go[0], &told, 1) < 0) {
                _exit(2);
            }
            lumarca_close(board);
            _exit(0);
        }
        char opened = 0;
        EXPECT_EQ(read(held[0], &opened, 1), 1);
        EXPECT_EQ(opened, 'y');
    }
    void let_go()
    {
        if (pid > 0) {
            close(go[1]);
            int status = 0;
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_EQ(status, 0);
            pid = -1;
        }
    }
    ~HolderProcess()
    {
        let_go();
        close(held[0]);
        close(held[1]);
        close(go[0]);
    }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;
    int held[2] = {-1, -1};
    int go[2] = {-1, -1};
    pid_t pid = -1;
};

// A closed handle is never another board's, however many are opened
// after it; a board this process holds is refused at once when opened
// again, and given again once closed.
TEST(LibraryHandles, AClosedHandleIsNeverAnotherBoardsAndASecondOpenIsBusy)
{
    ScratchDirectory directory;
    const std::string path = directory.board();
    lumarca_board* first = nullptr;
    ASSERT_EQ(lumarca_open_memory(&first), LUMARCA_OK);
    lumarca_close(first);
    std::vector<lumarca_board*> later(20);
    for (lumarca_board*& board : later) {
        ASSERT_EQ(lumarca_open_memory(&board), LUMARCA_OK);
        EXPECT_NE(board, first);
    }
    EXPECT_EQ(lumarca_out_word(first, 0xD4, 3), LUMARCA_ERROR_CLOSED);
    EXPECT_EQ(lumarca_frame_generation(first), 0u);
    EXPECT_STREQ(lumarca_error_detail(first), "the board was closed");
    for (lumarca_board* board : later) {
        lumarca_close(board);
    }

    lumarca_board* held = nullptr;
    ASSERT_EQ(lumarca_open(path.c_str(), &held), LUMARCA_OK);
    // First in a child, where the process's boards are the parent's, so
    // that a wait for ever is a failure at the bound (SIGALRM), not a test
    // that never ends.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        lumarca_board* again = nullptr;
        const int code = lumarca_open(path.c_str(), &again);
        _exit(code == LUMARCA_ERROR_BUSY && again == nullptr &&
                      lumarca_error_detail(nullptr) == path + ": this program holds the board already"
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    lumarca_board* again = nullptr;
    EXPECT_EQ(lumarca_open_wait(path.c_str(), 0, &again), LUMARCA_ERROR_BUSY);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(lumarca_error_detail(nullptr), path + ": this program holds the board already");
    lumarca_close(held);
    ASSERT_EQ(lumarca_open_wait(path.c_str(), 0, &again), LUMARCA_OK);
    lumarca_close(again);
}

// A board another program holds: not waited for with 0, waited for at
// most as long as asked, and taken once that program lets it go.
TEST(LibraryHandles, OpenWaitWaitsAtMostAsLongAsAsked)
{
    ScratchDirectory directory;
    const std::string path = directory.board();
    HolderProcess holder(path);
    lumarca_board* board = nullptr;
    for (int milliseconds : {0, 30}) {
        SCOPED_TRACE(milliseconds);
        EXPECT_EQ(lumarca_open_wait(path.c_str(), milliseconds, &board), LUMARCA_ERROR_BUSY);
        EXPECT_EQ(board, nullptr);
        EXPECT_EQ(lumarca_error_detail(nullptr), path + ": another program holds the board");
    }
    EXPECT_EQ(lumarca_open_wait(path.c_str(), -1, &board), LUMARCA_ERROR_VALUE);
    // Seen waiting, the holder lets go, and the wait ends with the board.
    std::atomic<pid_t> waiter{0};
    int code = 1;
    std::thread opener([&] {
        waiter = gettid();
        code = lumarca_open_wait(path.c_str(), 600'000, &board);
    });
    // Looked at until seen; the bound only ends a test whose open never
    // waits.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waiter.load() == 0 || !in_clock_nanosleep(waiter.load())) {
        if (std::chrono::steady_clock::now() > bound) {
            ADD_FAILURE() << "the open was never seen waiting";
            break;
        }
        sched_yield();
    }
    holder.let_go();
    opener.join();
    EXPECT_EQ(code, LUMARCA_OK);
    lumarca_close(board);
}

// Each failed open says why, as lumarca status would, with the system's
// words where there are some; a board's refusals are its own.
TEST(LibraryErrors, EachFailureSaysWhy)
{
    ScratchDirectory directory;
    directory.write("notes.txt", {'n', 'o', '\n'});
    const std::string open_to_all = directory.file("open");
    ASSERT_EQ(mkdir(open_to_all.c_str(), 0755), 0);
    ASSERT_EQ(chmod(open_to_all.c_str(), 0755), 0);
    const std::string long_path = directory.file(std::string(5000, 'a'));
    const struct {
        const char* what;
        std::string path;  // "" for the board lumarca would use
        std::vector<std::pair<std::string, std::string>> environment;
        int code;
        std::string detail;
    } cases[] = {
        {"a missing folder",
         directory.file("no/such.board"),
         {},
         LUMARCA_ERROR_FILE,
         directory.file("no/such.board") + ": cannot create board state file: No such file or directory"},
        {"a file that is no board",
         directory.file("notes.txt"),
         {},
         LUMARCA_ERROR_UNUSABLE,
         directory.file("notes.txt") + ": not a board state file (not a file of the board's size)"},
        {"a path too long", long_path, {}, LUMARCA_ERROR_FILE, "the board state file's path is too long"},
        {"a runtime folder that is not the user's alone",
         "",
         {{"LUMARCA_BOARD", ""}, {"XDG_RUNTIME_DIR", open_to_all}},
         LUMARCA_ERROR_UNUSABLE,
         open_to_all + ": XDG_RUNTIME_DIR is not a folder of yours that only you may use; set it to your runtime "
                       "directory, or LUMARCA_BOARD to a file of your own"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<std::pair<std::string, std::string>> before;
        for (const auto& [name, value] : test.environment) {
            const char* was = getenv(name.c_str());
            before.emplace_back(name, was != nullptr ? was : "");
            setenv(name.c_str(), value.c_str(), 1);
        }
        lumarca_board* board = nullptr;
        EXPECT_EQ(lumarca_open(test.path.empty() ? nullptr : test.path.c_str(), &board), test.code);
        EXPECT_EQ(board, nullptr);
        EXPECT_EQ(lumarca_error_detail(nullptr), test.detail);
        for (const auto& [name, value] : before) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Another thread's failures are its own.
    std::thread([] { EXPECT_STREQ(lumarca_error_detail(nullptr), ""); }).join();

    OpenBoard open;
    lumarca_board* board = open.board;
    unsigned value = 0;
    EXPECT_STREQ(lumarca_error_detail(board), "");
    const struct {
        const char* what;
        std::function<int()> call;
        int code;
        std::string detail;
    } calls[] = {
        {"a byte to the column port",
         [&] { return lumarca_out_byte(board, 0xD4, 1); },
         LUMARCA_ERROR_PORT,
         "port 00D4h takes no byte write"},
        {"a read of the mode port",
         [&] { return lumarca_in_byte(board, 0xDE, &value); },
         LUMARCA_ERROR_PORT,
         "port 00DEh takes no byte read"},
        {"a port the board has not",
         [&] { return lumarca_out_word(board, 0xE1, 1); },
         LUMARCA_ERROR_PORT,
         "the board has no port 00E1h"},
        {"a byte of 9 bits",
         [&] { return lumarca_out_byte(board, 0xD8, 256); },
         LUMARCA_ERROR_VALUE,
         "256 does not fit in a byte"},
        {"no place for a read",
         [&] { return lumarca_in_byte(board, 0xD8, nullptr); },
         LUMARCA_ERROR_NULL_POINTER,
         "no place for the byte read at port 00D8h"},
        {"a BIOS function there is not",
         [&] { return lumarca_crt_bios(board, 0x42); },
         LUMARCA_ERROR_VALUE,
         "the CRT BIOS has no function 42h"},
        {"a trace in a missing folder",
         [&] { return lumarca_trace(board, directory.file("no/t.trace").c_str()); },
         LUMARCA_ERROR_FILE,
         "LUMARCA_TRACE: " + directory.file("no/t.trace") + ": No such file or directory"},
        {"a state cut short",
         [&] { return lumarca_restore_state(board, "LUMSTATE", 8); },
         LUMARCA_ERROR_VALUE,
         "not a saved board state"},
    };
    for (const auto& test : calls) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.call(), test.code);
        EXPECT_EQ(lumarca_error_detail(board), test.detail);
    }
    // A call done leaves the last failure's words.
    EXPECT_EQ(lumarca_out_byte(board, 0xD8, 1), LUMARCA_OK);
    EXPECT_EQ(lumarca_error_detail(board), calls[std::size(calls) - 1].detail);

    // The calls that keep their words in the thread's: each failure says
    // its own, never the last one's before it.
    lumarca_board* closed = nullptr;
    ASSERT_EQ(lumarca_open_memory(&closed), LUMARCA_OK);
    lumarca_close(closed);
    std::vector<unsigned char> pixels(640 * 400 * 4);
    lumarca_status status{};
    unsigned first = 0;
    const struct {
        const char* what;
        std::function<int()> call;
        int code;
        std::string detail;
    } thread_calls[] = {
        {"a null handle to fill",
         [] { return lumarca_open_memory(nullptr); },
         LUMARCA_ERROR_NULL_POINTER,
         "no place for the board's handle"},
        {"a null handle to fill, for a file",
         [&] { return lumarca_open(directory.board().c_str(), nullptr); },
         LUMARCA_ERROR_NULL_POINTER,
         "no place for the board's handle"},
        {"a frame of no format",
         [&] { return lumarca_read_frame_as(board, 3, 640 * 4, pixels.data()); },
         LUMARCA_ERROR_VALUE,
         "no pixel format 3"},
        {"a pitch too short",
         [&] { return lumarca_read_frame_as(board, LUMARCA_FORMAT_XRGB8888, 640 * 3, pixels.data()); },
         LUMARCA_ERROR_VALUE,
         "a pitch of 1920 bytes, less than a row's 2560"},
        {"no frame",
         [&] { return lumarca_read_frame(board, nullptr); },
         LUMARCA_ERROR_NULL_POINTER,
         "no place for the frame"},
        {"a null board",
         [&] { return lumarca_out_byte(nullptr, 0xD8, 1); },
         LUMARCA_ERROR_NO_BOARD,
         "no board (a null handle)"},
        {"a closed board",
         [&] { return lumarca_get_status(closed, &status); },
         LUMARCA_ERROR_CLOSED,
         "the board was closed"},
        {"no status",
         [&] { return lumarca_get_status(board, nullptr); },
         LUMARCA_ERROR_NULL_POINTER,
         "no place for the status"},
        {"no rows",
         [&] { return lumarca_changed_rows(board, 0, &first, nullptr); },
         LUMARCA_ERROR_NULL_POINTER,
         "no place for the rows changed"},
        {"a state too small",
         [&] { return lumarca_save_state(board, pixels.data(), 10); },
         LUMARCA_ERROR_VALUE,
         "a state takes 768080 bytes, not 10"},
        {"a port there is not",
         [&] { return lumarca_port_info(0xE0, &first); },
         LUMARCA_ERROR_PORT,
         "the board has no port 00E0h"},
        {"no widths",
         [&] { return lumarca_port_info(0xD8, nullptr); },
         LUMARCA_ERROR_NULL_POINTER,
         "no place for the widths of port 00D8h"},
    };
    for (const auto& test : thread_calls) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.call(), test.code);
        EXPECT_EQ(lumarca_error_detail(nullptr), test.detail);
    }
    // The board's own words are the board's last failure's still.
    EXPECT_EQ(lumarca_error_detail(board), calls[std::size(calls) - 1].detail);
}

}  // namespace

namespace {

// The generation changes with the frame and only then, and the rows said
// changed since one are those drawn since.
TEST(LibraryFrame, TheGenerationAndTheChangedRowsFollowTheFrame)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    unsigned first = 9;
    unsigned end = 9;
    const unsigned long long start = lumarca_frame_generation(board);
    ASSERT_EQ(lumarca_changed_rows(board, 0, &first, &end), LUMARCA_OK);
    EXPECT_EQ(std::make_pair(first, end), std::make_pair(0u, 400u));
    ASSERT_EQ(lumarca_changed_rows(board, start, &first, &end), LUMARCA_OK);
    EXPECT_EQ(first, end);
    const struct {
        const char* what;
        std::function<void()> accesses;
        bool frame_changes;
        unsigned first;
        unsigned end;
    } cases[] = {
        {"the selection and a register",
         [&] {
             lumarca_out_word(board, 0xD4, 5);
             lumarca_out_word(board, 0xD6, 17);
             lumarca_out_byte(board, 0xD0, 3);
             lumarca_out_byte(board, 0xD2, 9);
         },
         false,
         0,
         0},
        {"a channel", [&] { lumarca_out_byte(board, 0xDA, 40); }, true, 17, 18},
        {"the same value again", [&] { lumarca_out_byte(board, 0xDA, 40); }, false, 0, 0},
        {"two rows apart",
         [&] {
             lumarca_out_word(board, 0xD6, 3);
             lumarca_out_byte(board, 0xD8, 1);
             lumarca_out_word(board, 0xD6, 300);
             lumarca_out_byte(board, 0xDC, 1);
         },
         true,
         3,
         301},
        {"a channel outside the frame",
         [&] {
             lumarca_out_word(board, 0xD6, 400);
             lumarca_out_byte(board, 0xD8, 1);
         },
         false,
         0,
         0},
        {"a clear near a row's end",
         [&] {
             lumarca_out_word(board, 0xD4, 638);
             lumarca_out_word(board, 0xD6, 399);
             lumarca_out_byte(board, 0xD8, 7);
             lumarca_out_word(board, 0xD4, 637);
         },
         true,
         399,
         400},
        {"the clear", [&] { lumarca_out_word(board, 0xD8, 0); }, true, 399, 400},
        {"reads",
         [&] {
             unsigned value = 0;
             lumarca_in_byte(board, 0xD8, &value);
         },
         false,
         0,
         0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const unsigned long long before = lumarca_frame_generation(board);
        test.accesses();
        const unsigned long long after = lumarca_frame_generation(board);
        EXPECT_EQ(after != before, test.frame_changes);
        EXPECT_EQ(lumarca_frame_generation(board), after);  // looking changes nothing
        ASSERT_EQ(lumarca_changed_rows(board, before, &first, &end), LUMARCA_OK);
        EXPECT_EQ(std::make_pair(first, end), std::make_pair(test.first, test.end));
    }
    // Since the start: every row drawn on.
    ASSERT_EQ(lumarca_changed_rows(board, start, &first, &end), LUMARCA_OK);
    EXPECT_EQ(std::make_pair(first, end), std::make_pair(3u, 400u));
    EXPECT_EQ(lumarca_changed_rows(board, start, nullptr, &end), LUMARCA_ERROR_NULL_POINTER);
}

// The rows changed as ranges, as many as the host gives room for: rows 0
// and 399 are two ranges, not one from 0 to 400; with less room, the last
// range reaches to the last row changed. A display started or stopped
// moves the generation with no row, and a restore moves it for the rows
// it changes alone.
TEST(LibraryFrame, TheChangedRowsComeAsRanges)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    const unsigned long long start = lumarca_frame_generation(board);
    for (unsigned row : {0u, 399u, 10u, 11u, 12u, 200u}) {
        ASSERT_EQ(lumarca_out_word(board, 0xD6, row), LUMARCA_OK);
        ASSERT_EQ(lumarca_out_byte(board, 0xDC, 5), LUMARCA_OK);
    }
    const auto ranges_since = [&](unsigned long long since, unsigned room) {
        std::vector<lumarca_rows> ranges(room + 1, lumarca_rows{999, 999});
        unsigned count = 77;
        EXPECT_EQ(lumarca_changed_row_ranges(board, since, ranges.data(), room, &count), LUMARCA_OK);
        EXPECT_EQ(ranges[room].first, 999u);  // nothing past the room given
        std::ostringstream text;
        for (unsigned i = 0; i < count; ++i) {
            text << ranges[i].first << ".." << ranges[i].end << " ";
        }
        return text.str();
    };
    EXPECT_EQ(ranges_since(start, 8), "0..1 10..13 200..201 399..400 ");
    EXPECT_EQ(ranges_since(start, 2), "0..1 10..400 ");
    EXPECT_EQ(ranges_since(start, 1), "0..400 ");
    EXPECT_EQ(ranges_since(0, 4), "0..400 ");
    EXPECT_EQ(ranges_since(lumarca_frame_generation(board), 4), "");
    unsigned count = 0;
    lumarca_rows range{};
    EXPECT_EQ(lumarca_changed_row_ranges(board, start, &range, 0, &count), LUMARCA_ERROR_VALUE);
    EXPECT_EQ(lumarca_changed_row_ranges(board, start, nullptr, 1, &count), LUMARCA_ERROR_NULL_POINTER);

    // The displays: a change moves the generation, a call that changes
    // nothing does not; no row is changed.
    const struct {
        unsigned function;
        bool moves;
    } calls[] = {{0x0C, false}, {0x0D, true}, {0x0D, false}, {0x41, true}, {0x40, true}, {0x0C, true}};
    for (const auto& call : calls) {
        SCOPED_TRACE(call.function);
        const unsigned long long before = lumarca_frame_generation(board);
        ASSERT_EQ(lumarca_crt_bios(board, call.function), LUMARCA_OK);
        EXPECT_EQ(lumarca_frame_generation(board) != before, call.moves);
        EXPECT_EQ(ranges_since(before, 4), "");
    }
    // A restore: the rows it changes alone.
    std::vector<unsigned char> saved(lumarca_state_size());
    ASSERT_EQ(lumarca_save_state(board, saved.data(), saved.size()), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD6, 123), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xD8, 5), LUMARCA_OK);
    const unsigned long long drawn = lumarca_frame_generation(board);
    ASSERT_EQ(lumarca_restore_state(board, saved.data(), saved.size()), LUMARCA_OK);
    EXPECT_EQ(ranges_since(drawn, 4), "123..124 ");
    const unsigned long long restored = lumarca_frame_generation(board);
    ASSERT_EQ(lumarca_restore_state(board, saved.data(), saved.size()), LUMARCA_OK);
    EXPECT_EQ(lumarca_frame_generation(board), restored);
    // The selection the restore put back is the one a channel then uses.
    ASSERT_EQ(lumarca_out_byte(board, 0xDA, 9), LUMARCA_OK);
    EXPECT_EQ(ranges_since(restored, 4), "200..201 ");
}

// Every pixel of a frame of every value in each format, against the
// formats' definitions, whichever way the processor lets the library make
// them.
TEST(LibraryFrame, EveryPixelIsConvertedAsItsFormatSays)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    std::vector<unsigned char> state(lumarca_state_size());
    ASSERT_EQ(lumarca_save_state(board, state.data(), state.size()), LUMARCA_OK);
    for (std::size_t i = 0; i < 640 * 400 * 3; ++i) {
        state[80 + i] = static_cast<unsigned char>(i * 7 + i / 1920);
    }
    ASSERT_EQ(lumarca_restore_state(board, state.data(), state.size()), LUMARCA_OK);
    std::vector<unsigned char> xrgb(640 * 400 * 4);
    std::vector<unsigned char> rgb565(640 * 400 * 2);
    ASSERT_EQ(lumarca_read_frame_as(board, LUMARCA_FORMAT_XRGB8888, 640 * 4, xrgb.data()), LUMARCA_OK);
    ASSERT_EQ(lumarca_read_frame_as(board, LUMARCA_FORMAT_RGB565, 640 * 2, rgb565.data()), LUMARCA_OK);
    unsigned wrong = 0;
    for (std::size_t pixel = 0; pixel < 640 * 400; ++pixel) {
        const unsigned red = state[80 + 3 * pixel];
        const unsigned green = state[80 + 3 * pixel + 1];
        const unsigned blue = state[80 + 3 * pixel + 2];
        std::uint32_t word = 0;
        std::memcpy(&word, &xrgb[4 * pixel], sizeof word);
        std::uint16_t half = 0;
        std::memcpy(&half, &rgb565[2 * pixel], sizeof half);
        wrong += word != (red << 16 | green << 8 | blue) ? 1 : 0;
        wrong += half != ((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
}

// Rows read alone, in each format, as the whole frame's rows.
TEST(LibraryFrame, RowsAreReadAlone)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    for (unsigned row = 0; row < 400; row += 7) {
        ASSERT_EQ(lumarca_out_word(board, 0xD6, row), LUMARCA_OK);
        for (unsigned column : {0u, 1u, 320u, 638u, 639u}) {
            ASSERT_EQ(lumarca_out_word(board, 0xD4, column), LUMARCA_OK);
            ASSERT_EQ(lumarca_out_byte(board, 0xD8, (row + column) & 0xFF), LUMARCA_OK);
            ASSERT_EQ(lumarca_out_byte(board, 0xDA, (row * 3) & 0xFF), LUMARCA_OK);
            ASSERT_EQ(lumarca_out_byte(board, 0xDC, (column * 5) & 0xFF), LUMARCA_OK);
        }
    }
    for (int format : {LUMARCA_FORMAT_RGB24, LUMARCA_FORMAT_XRGB8888, LUMARCA_FORMAT_RGB565}) {
        SCOPED_TRACE(format);
        const unsigned bytes = format == LUMARCA_FORMAT_RGB24 ? 3 : format == LUMARCA_FORMAT_XRGB8888 ? 4 : 2;
        const unsigned pitch = 640 * bytes + 8;
        std::vector<unsigned char> frame(400 * pitch, 0xAB);
        ASSERT_EQ(lumarca_read_frame_as(board, format, pitch, frame.data()), LUMARCA_OK);
        for (const auto& [first, end] : {std::pair{0u, 400u}, {7u, 8u}, {390u, 400u}, {5u, 5u}, {0u, 1u}}) {
            std::vector<unsigned char> rows((end - first) * pitch + 1, 0xAB);
            ASSERT_EQ(lumarca_read_rows_as(board, format, first, end, rows.data(), pitch), LUMARCA_OK);
            EXPECT_TRUE(std::equal(rows.begin(), rows.end() - 1, frame.begin() + first * pitch)) << first << " " << end;
            EXPECT_EQ(rows.back(), 0xAB);
        }
        std::vector<unsigned char> row(pitch);
        EXPECT_EQ(lumarca_read_rows_as(board, format, 3, 2, row.data(), pitch), LUMARCA_ERROR_VALUE);
        EXPECT_EQ(lumarca_read_rows_as(board, format, 399, 401, row.data(), pitch), LUMARCA_ERROR_VALUE);
        EXPECT_STREQ(lumarca_error_detail(nullptr), "rows 399 to 401 of a frame of 400");
    }
}

// The frame in each format, its rows pitch bytes apart, what lies between
// them left as it was.
TEST(LibraryFrame, TheFrameReadInEachFormat)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    ASSERT_EQ(lumarca_out_word(board, 0xD4, 639), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD6, 1), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xD8, 0xF8), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xDA, 0x84), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xDC, 0x1F), LUMARCA_OK);
    const struct {
        int format;
        unsigned bytes;
        std::vector<unsigned char> pixel;  // as it lies in memory
    } cases[] = {
        {LUMARCA_FORMAT_RGB24, 3, {0xF8, 0x84, 0x1F}},
        {LUMARCA_FORMAT_XRGB8888, 4, {0x1F, 0x84, 0xF8, 0x00}},
        // 11111 100001 00011
        {LUMARCA_FORMAT_RGB565, 2, {0x23, 0xFC}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.format);
        const unsigned pitch = 640 * test.bytes + 5;
        std::vector<unsigned char> pixels(pitch * 400, 0xAA);
        ASSERT_EQ(lumarca_read_frame_as(board, test.format, pitch, pixels.data()), LUMARCA_OK);
        std::vector<unsigned char> expected(pitch * 400, 0xAA);
        for (unsigned y = 0; y < 400; ++y) {
            std::fill_n(expected.begin() + y * pitch, 640 * test.bytes, 0);
        }
        std::copy(test.pixel.begin(), test.pixel.end(), expected.begin() + pitch + 639 * test.bytes);
        EXPECT_EQ(pixels, expected);
        EXPECT_EQ(lumarca_read_frame_as(board, test.format, pitch - 6, pixels.data()), LUMARCA_ERROR_VALUE);
        EXPECT_EQ(lumarca_read_frame_as(board, test.format, pitch, nullptr), LUMARCA_ERROR_NULL_POINTER);
    }
    std::vector<unsigned char> pixels(640 * 400 * 4);
    EXPECT_EQ(lumarca_read_frame_as(board, 3, 640 * 4, pixels.data()), LUMARCA_ERROR_VALUE);
    EXPECT_EQ(lumarca_read_frame_as(nullptr, LUMARCA_FORMAT_RGB24, 640 * 3, pixels.data()), LUMARCA_ERROR_NO_BOARD);
}

std::string fields_of(const lumarca_status& status)
{
    std::ostringstream fields;
    fields << "mode " << status.mode << ", displays " << status.text_display << " " << status.graphics_display
           << ", index " << status.register_index << ", selection " << status.column << " " << status.row << ", counts "
           << status.byte_writes << " " << status.word_writes << " " << status.byte_reads << ", registers";
    for (unsigned value : status.registers) {
        fields << " " << value;
    }
    return fields.str();
}

// The board's settings as the accesses and the CRT BIOS left them, and a
// saved state that takes the whole board back, frame and all; one of
// another version, or cut short, is refused and changes nothing.
TEST(LibraryState, TheStatusAndASavedStateGiveTheWholeBoard)
{
    ScratchDirectory directory;
    lumarca_board* board = nullptr;
    ASSERT_EQ(lumarca_open(directory.board().c_str(), &board), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xDE, 1), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xD0, 0x1E), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xD2, 0x8C), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD4, 100), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD6, 200), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xDA, 77), LUMARCA_OK);
    unsigned value = 0;
    ASSERT_EQ(lumarca_in_byte(board, 0xDA, &value), LUMARCA_OK);
    ASSERT_EQ(lumarca_crt_bios(board, 0x0D), LUMARCA_OK);
    lumarca_status status{};
    ASSERT_EQ(lumarca_get_status(board, &status), LUMARCA_OK);
    lumarca_status expected{};
    expected.mode = 1;
    expected.text_display = 0;
    expected.graphics_display = 1;
    expected.registers[0x1E] = 0x8C;
    expected.register_index = 0x1E;
    expected.column = 100;
    expected.row = 200;
    expected.byte_writes = 4;
    expected.word_writes = 2;
    expected.byte_reads = 1;
    EXPECT_EQ(fields_of(status), fields_of(expected));

    std::vector<unsigned char> saved(lumarca_state_size());
    ASSERT_EQ(lumarca_save_state(board, saved.data(), saved.size()), LUMARCA_OK);
    std::vector<unsigned char> frame_saved(640 * 400 * 3);
    ASSERT_EQ(lumarca_read_frame(board, frame_saved.data()), LUMARCA_OK);
    const unsigned long long generation = lumarca_frame_generation(board);
    // Changed after the save: mode, registers, displays, selection, frame.
    ASSERT_EQ(lumarca_out_byte(board, 0xDE, 3), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xD2, 1), LUMARCA_OK);
    ASSERT_EQ(lumarca_crt_bios(board, 0x41), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD6, 5), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xD8, 1), LUMARCA_OK);
    ASSERT_NE(lumarca_frame_generation(board), generation);

    std::vector<unsigned char> other_version = saved;
    other_version[8] ^= 1;
    const struct {
        const char* what;
        const unsigned char* bytes;
        std::size_t size;
    } refused[] = {
        {"cut short", saved.data(), saved.size() - 1},
        {"with more after it", saved.data(), saved.size() + 1},
        {"of another version", other_version.data(), other_version.size()},
        {"nothing", saved.data(), 0},
    };
    std::vector<unsigned char> longer = saved;
    longer.push_back(0);
    lumarca_status before{};
    ASSERT_EQ(lumarca_get_status(board, &before), LUMARCA_OK);
    for (const auto& test : refused) {
        SCOPED_TRACE(test.what);
        const unsigned char* bytes = test.size > saved.size() ? longer.data() : test.bytes;
        EXPECT_EQ(lumarca_restore_state(board, bytes, test.size), LUMARCA_ERROR_VALUE);
        ASSERT_EQ(lumarca_get_status(board, &status), LUMARCA_OK);
        EXPECT_EQ(fields_of(status), fields_of(before));
    }
    EXPECT_EQ(lumarca_save_state(board, saved.data(), saved.size() - 1), LUMARCA_ERROR_VALUE);

    const unsigned long long changed = lumarca_frame_generation(board);
    ASSERT_EQ(lumarca_restore_state(board, saved.data(), saved.size()), LUMARCA_OK);
    ASSERT_EQ(lumarca_get_status(board, &status), LUMARCA_OK);
    EXPECT_EQ(fields_of(status), fields_of(expected));
    std::vector<unsigned char> frame(640 * 400 * 3);
    ASSERT_EQ(lumarca_read_frame(board, frame.data()), LUMARCA_OK);
    EXPECT_EQ(frame, frame_saved);
    // The display sees the restored row.
    EXPECT_NE(lumarca_frame_generation(board), changed);
    unsigned first = 0;
    unsigned end = 0;
    ASSERT_EQ(lumarca_changed_rows(board, changed, &first, &end), LUMARCA_OK);
    EXPECT_EQ(std::make_pair(first, end), std::make_pair(5u, 6u));
    lumarca_close(board);
    // The file holds the restored board, and its journal nothing pending.
    const auto state = load_board(directory.board());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->journal.sequences_begun, state->journal.sequences_ended);
    EXPECT_EQ(state->graphics_display_on, 1);
    EXPECT_EQ(state->mode, 1);
}

// A saved state's bytes, as lumarca(3) gives them: the same on every
// host, every number little-endian, the frame after the settings.
TEST(LibraryState, ASavedStateHasOneByteOrder)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    ASSERT_EQ(lumarca_out_byte(board, 0xD0, 3), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xD2, 0xA5), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xDE, 2), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD4, 0x0102), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD6, 0x0180), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD4, 0x0121), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xDC, 9), LUMARCA_OK);
    unsigned value = 0;
    ASSERT_EQ(lumarca_in_byte(board, 0xDC, &value), LUMARCA_OK);
    ASSERT_EQ(lumarca_crt_bios(board, 0x41), LUMARCA_OK);
    std::vector<unsigned char> saved(lumarca_state_size());
    ASSERT_EQ(saved.size(), 768'080u);
    ASSERT_EQ(lumarca_save_state(board, saved.data(), saved.size()), LUMARCA_OK);
    std::vector<unsigned char> expected(80);
    const unsigned char header[16] = {'L', 'U', 'M', 'S', 'T', 'A', 'T', 'E', 1, 0, 0, 0, 0x50, 0xB8, 0x0B, 0};
    std::copy(std::begin(header), std::end(header), expected.begin());
    expected[16 + 3] = 0xA5;  // the registers
    expected[48] = 3;         // the register index
    expected[49] = 2;         // the mode
    expected[50] = 1;         // the text display
    expected[51] = 0;         // the graphics display
    expected[52] = 0x21;      // the column
    expected[53] = 0x01;
    expected[54] = 0x80;  // the row
    expected[55] = 0x01;
    expected[56] = 4;  // byte writes
    expected[64] = 3;  // word writes
    expected[72] = 1;  // byte reads
    EXPECT_EQ(std::vector<unsigned char>(saved.begin(), saved.begin() + 80), expected);
    std::vector<unsigned char> frame(640 * 400 * 3);
    ASSERT_EQ(lumarca_read_frame(board, frame.data()), LUMARCA_OK);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), saved.begin() + 80));
    EXPECT_EQ(saved[80 + (0x180 * 640 + 0x121) * 3 + 2], 9);
}

// A state saved by 0.6.0, kept as it was saved, loads and saves back the
// same bytes: every later library loads the states of a format it has.
TEST(LibraryState, AStateSavedByAnEarlierVersionLoads)
{
    const ProcessResult unpacked = run_process({"gzip", "-dc", STATES_DIRECTORY "/board-0.6.0.state.gz"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const std::vector<unsigned char> kept(unpacked.out.begin(), unpacked.out.end());
    OpenBoard open;
    lumarca_board* board = open.board;
    ASSERT_EQ(lumarca_restore_state(board, kept.data(), kept.size()), LUMARCA_OK);
    lumarca_status status{};
    ASSERT_EQ(lumarca_get_status(board, &status), LUMARCA_OK);
    lumarca_status expected{};
    expected.mode = 1;
    expected.text_display = 0;
    expected.graphics_display = 1;
    expected.registers[0x1E] = 0x8C;
    expected.registers[0x01] = 0x50;
    expected.register_index = 0x41;
    expected.column = 1234;
    expected.row = 0x0302;
    expected.byte_writes = 309;
    expected.word_writes = 604;
    expected.byte_reads = 1;
    EXPECT_EQ(fields_of(status), fields_of(expected));
    // What was drawn: a diagonal of red, green and blue, the last pixel
    // white.
    std::vector<unsigned char> frame(640 * 400 * 3);
    ASSERT_EQ(lumarca_read_frame(board, frame.data()), LUMARCA_OK);
    std::vector<unsigned char> drawn(640 * 400 * 3);
    for (unsigned i = 0; i < 300; ++i) {
        drawn[(i * 640 + i) * 3 + i % 3] = static_cast<unsigned char>(255 - i % 256);
    }
    std::fill(drawn.end() - 3, drawn.end(), 255);
    EXPECT_TRUE(frame == drawn);
    std::vector<unsigned char> saved(lumarca_state_size());
    ASSERT_EQ(lumarca_save_state(board, saved.data(), saved.size()), LUMARCA_OK);
    EXPECT_TRUE(saved == kept);
}

// Every setting of a state is checked before any is taken: one out of its
// range is refused with words, and the board stays as it was; a field the
// board ignores but holds (a mode, a register index, a selection outside
// the frame) is restored as saved.
TEST(LibraryState, ARestoredStateIsCheckedFieldByField)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    ASSERT_EQ(lumarca_out_byte(board, 0xDE, 1), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD4, 5), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_byte(board, 0xD8, 50), LUMARCA_OK);
    std::vector<unsigned char> saved(lumarca_state_size());
    ASSERT_EQ(lumarca_save_state(board, saved.data(), saved.size()), LUMARCA_OK);
    const struct {
        std::size_t offset;
        unsigned char value;
        const char* detail;
    } refused[] = {
        {50, 7, "a saved board state whose text display is 7, not 0 or 1"},
        {50, 2, "a saved board state whose text display is 2, not 0 or 1"},
        {51, 255, "a saved board state whose graphics display is 255, not 0 or 1"},
    };
    for (const auto& test : refused) {
        SCOPED_TRACE(test.detail);
        std::vector<unsigned char> changed = saved;
        changed[test.offset] = test.value;
        changed[80] = 99;  // a pixel, which must not be taken either
        EXPECT_EQ(lumarca_restore_state(board, changed.data(), changed.size()), LUMARCA_ERROR_VALUE);
        EXPECT_STREQ(lumarca_error_detail(board), test.detail);
        std::vector<unsigned char> now(lumarca_state_size());
        ASSERT_EQ(lumarca_save_state(board, now.data(), now.size()), LUMARCA_OK);
        EXPECT_TRUE(now == saved);
    }
    const struct {
        std::size_t offset;
        unsigned char value;
    } taken[] = {{49, 0xFF}, {48, 0xFF}, {52, 0xFF}, {53, 0xFF}, {55, 0x80}, {50, 0}, {51, 0}};
    std::vector<unsigned char> changed = saved;
    for (const auto& test : taken) {
        changed[test.offset] = test.value;
    }
    ASSERT_EQ(lumarca_restore_state(board, changed.data(), changed.size()), LUMARCA_OK);
    lumarca_status status{};
    ASSERT_EQ(lumarca_get_status(board, &status), LUMARCA_OK);
    EXPECT_EQ(status.mode, 0xFFu);
    EXPECT_EQ(status.register_index, 0xFFu);
    EXPECT_EQ(status.column, 0xFFFFu);
    EXPECT_EQ(status.row, 0x8000u);
    EXPECT_EQ(status.text_display, 0u);
    EXPECT_EQ(status.graphics_display, 0u);
}

// The status for the struct as a host's header has it: the whole of this
// one, a later and larger one with its unknown fields 0, never less than
// the first one.
TEST(LibraryState, TheStatusFillsTheSizeTheHostGives)
{
    OpenBoard open;
    lumarca_board* board = open.board;
    ASSERT_EQ(lumarca_out_byte(board, 0xDE, 1), LUMARCA_OK);
    ASSERT_EQ(lumarca_out_word(board, 0xD6, 7), LUMARCA_OK);
    lumarca_status status{};
    ASSERT_EQ(lumarca_get_status(board, &status), LUMARCA_OK);
    lumarca_status sized{};
    ASSERT_EQ(lumarca_get_status_sized(board, &sized, sizeof sized), LUMARCA_OK);
    EXPECT_EQ(fields_of(sized), fields_of(status));
    // A host whose struct has 16 bytes more.
    struct Later {
        lumarca_status first;
        unsigned char added[16];
    } later;
    std::memset(&later, 0xEE, sizeof later);
    ASSERT_EQ(lumarca_get_status_sized(board, &later.first, sizeof later), LUMARCA_OK);
    EXPECT_EQ(fields_of(later.first), fields_of(status));
    EXPECT_EQ(std::count(std::begin(later.added), std::end(later.added), 0), 16);
    const std::size_t first_size = offsetof(lumarca_status, byte_reads) + sizeof status.byte_reads;
    EXPECT_EQ(lumarca_get_status_sized(board, &sized, first_size - 1), LUMARCA_ERROR_VALUE);
    EXPECT_STREQ(lumarca_error_detail(nullptr), "a status of 79 bytes, less than the first one's 80");
    EXPECT_EQ(lumarca_get_status_sized(board, nullptr, sizeof sized), LUMARCA_ERROR_NULL_POINTER);
    EXPECT_EQ(lumarca_get_status_sized(nullptr, &sized, sizeof sized), LUMARCA_ERROR_NO_BOARD);
    // The version as a number, of the library in use.
    EXPECT_EQ(lumarca_version_number(), LUMARCA_VERSION);
    EXPECT_EQ(lumarca_version_number(), 600);
}

// Every port of the board with the widths it takes, and no other port.
TEST(LibraryPorts, EachPortSaysTheAccessesItTakes)
{
    const std::map<unsigned, unsigned> ports = {
        {0xD0, LUMARCA_WRITE_BYTE},
        {0xD2, LUMARCA_WRITE_BYTE},
        {0xD4, LUMARCA_WRITE_WORD},
        {0xD6, LUMARCA_WRITE_WORD},
        {0xD8, LUMARCA_WRITE_BYTE | LUMARCA_WRITE_WORD | LUMARCA_READ_BYTE},
        {0xDA, LUMARCA_WRITE_BYTE | LUMARCA_READ_BYTE},
        {0xDC, LUMARCA_WRITE_BYTE | LUMARCA_READ_BYTE},
        {0xDE, LUMARCA_WRITE_BYTE},
    };
    OpenBoard open;
    for (unsigned port = 0; port <= 0x10000; ++port) {
        unsigned widths = 99;
        const int code = lumarca_port_info(port, &widths);
        const auto found = ports.find(port);
        ASSERT_EQ(code, found != ports.end() ? LUMARCA_OK : LUMARCA_ERROR_PORT) << port;
        if (found == ports.end()) {
            continue;
        }
        ASSERT_EQ(widths, found->second) << port;
        // The accesses agree.
        unsigned value = 0;
        EXPECT_EQ(lumarca_out_byte(open.board, port, 0) == LUMARCA_OK, (widths & LUMARCA_WRITE_BYTE) != 0) << port;
        EXPECT_EQ(lumarca_out_word(open.board, port, 1) == LUMARCA_OK, (widths & LUMARCA_WRITE_WORD) != 0) << port;
        EXPECT_EQ(lumarca_in_byte(open.board, port, &value) == LUMARCA_OK, (widths & LUMARCA_READ_BYTE) != 0) << port;
    }
    EXPECT_EQ(lumarca_port_info(0xD8, nullptr), LUMARCA_ERROR_NULL_POINTER);
}

}  // namespace

namespace {

// The board as lumarca_save_state gives it, opened from its file: settled
// as the next opener settles it.
std::vector<unsigned char> saved_from_file(const std::string& path)
{
    lumarca_board* board = nullptr;
    std::vector<unsigned char> saved(lumarca_state_size());
    EXPECT_EQ(lumarca_open(path.c_str(), &board), LUMARCA_OK);
    EXPECT_EQ(lumarca_save_state(board, saved.data(), saved.size()), LUMARCA_OK);
    lumarca_close(board);
    return saved;
}

// A host killed at exact instructions inside a restore leaves the board as
// it was before the restore, and once the restore has ended, as after it:
// never a part of each, to a reader or to the next opener.
TEST(LibraryState, AHostKilledWhileItRestoresLeavesTheBoardBeforeOrAfter)
{
    if (run_process({"sh", "-c", "command -v gdb"}).status != 0) {
        GTEST_SKIP() << "gdb is not installed here (scripts/deps test installs it)";
    }
    // What the host's board is before and after, made again in memory.
    OpenBoard open;
    std::vector<unsigned char> after(lumarca_state_size());
    ASSERT_EQ(draw_for_restore(open.board, after.data()), LUMARCA_OK);
    std::vector<unsigned char> before(lumarca_state_size());
    ASSERT_EQ(lumarca_save_state(open.board, before.data(), before.size()), LUMARCA_OK);
    std::vector<unsigned char> shown(640 * 400 * 3);

    // Into the header, into the saving of the rows, into the copy of the
    // saved board; 0: not killed.
    for (int steps : {30, 3000, 30000, 0}) {
        SCOPED_TRACE(steps);
        ScratchDirectory directory;
        const ProcessResult killed = run_process({"gdb",
                                                  "-batch",
                                                  "-nx",
                                                  "-ex",
                                                  "set pagination off",
                                                  "-ex",
                                                  "set breakpoint pending on",
                                                  "-ex",
                                                  "break lumarca_restore_state",
                                                  "-ex",
                                                  "run",
                                                  "-ex",
                                                  steps > 0 ? "stepi " + std::to_string(steps) : "continue",
                                                  "-ex",
                                                  "kill",
                                                  "--args",
                                                  RESTORING_HOST,
                                                  directory.board()});
        ASSERT_NE(killed.out.find("Breakpoint 1,"), std::string::npos) << killed.out << killed.err;
        const bool ended = killed.out.find("exited") != std::string::npos;
        EXPECT_EQ(ended, steps == 0) << killed.out;
        const std::vector<unsigned char>& expected = ended ? after : before;
        // A reader's copy, settled.
        const auto read = load_board(directory.board());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::memcmp(read->frame, expected.data() + expected.size() - sizeof read->frame, sizeof read->frame),
                  0);
        // The next opener's.
        EXPECT_TRUE(saved_from_file(directory.board()) == expected);
    }
}

}  // namespace
