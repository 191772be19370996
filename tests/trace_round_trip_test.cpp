// Port traces recorded by kelvo (LUMARCA_TRACE) and replayed by lumarca:
// a run's trace replayed on a board as it found it leaves the board as the
// run did, and the traced run itself draws, says and ends as kelvo does.
#include "board/board.hpp"
#include "sim/board_state.hpp"
#include "sim/device.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

const std::string HEADER = "# lumarca trace 1\n";
// Accesses of one start of the board.
constexpr std::uint64_t START = SETUP_BYTE_WRITES + CLEAR_WORD_WRITES;

// Every byte of a row from a hash of its place, so that no two rows and no
// two channels agree by chance.
std::vector<std::uint8_t> row_bytes(int width, std::uint16_t bit_count, int row)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>((width * bit_count + 7) / 8));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 2654435761u + static_cast<std::size_t>(row) * 40503u) >> 7);
    }
    return bytes;
}

std::vector<std::uint8_t> made_picture(int width, int height, std::uint16_t bit_count)
{
    BmpImage image{.width = width, .height = height, .bit_count = bit_count};
    for (int row = 0; row < height; ++row) {
        image.rows.push_back(row_bytes(width, bit_count, row));
    }
    return encode_bmp(image);
}

std::vector<std::uint8_t> run_length_picture()
{
    BmpImage image{.width = 90, .height = 60, .bit_count = 8, .compression = 1};
    for (int i = 0; i < 256; ++i) {
        image.palette.push_back(
            {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7), 0});
    }
    std::vector<std::vector<std::uint8_t>> rows;
    for (int row = 0; row < image.height; ++row) {
        std::vector<std::uint8_t> indexes = row_bytes(image.width, 8, row);
        for (std::size_t x = 0; x < 40; ++x) {
            indexes[x] = static_cast<std::uint8_t>(row + x / 8);  // runs, beside the stretches
        }
        rows.push_back(indexes);
    }
    image.pixel_data = encode_rle8(rows);
    return encode_bmp(image);
}

std::string sample(const char* name) { return SAMPLES + "/" + name; }

// What a trace's lines are, by kind.
struct LineCounts {
    std::uint64_t byte_writes = 0;
    std::uint64_t word_writes = 0;
    std::uint64_t byte_reads = 0;
    std::uint64_t headers = 0;
};

LineCounts count_lines(const std::string& trace)
{
    LineCounts counts;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        counts.byte_writes += line.starts_with("outb ") ? 1 : 0;
        counts.word_writes += line.starts_with("outw ") ? 1 : 0;
        counts.byte_reads += line.starts_with("inb ") ? 1 : 0;
        counts.headers += line == "# lumarca trace 1" ? 1 : 0;
    }
    return counts;
}

class TraceRuns : public testing::Test {
protected:
    TraceRuns()
    {
        directory.write("p16.bmp", made_picture(150, 90, 16));
        directory.write("p32.bmp", made_picture(150, 90, 32));
        directory.write("rle8.bmp", run_length_picture());
        directory.write("tile24.bmp", made_picture(37, 23, 24));
    }

    // kelvo on the board at board, recording to trace unless it is empty.
    ProcessResult kelvo(const std::string& board, const std::vector<std::string>& arguments,
                        const std::string& trace = "",
                        const std::vector<std::pair<std::string, std::string>>& environment = {}) const
    {
        ProcessOptions options = on_board(directory);
        options.environment = {{"LUMARCA_BOARD", board}};
        if (!trace.empty()) {
            options.environment.emplace_back("LUMARCA_TRACE", trace);
        }
        options.environment.insert(options.environment.end(), environment.begin(), environment.end());
        options.time_limit = milliseconds(120'000);
        std::vector<std::string> command{KELVO};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_process(command, options);
    }

    ProcessResult replay(const std::string& board, const std::string& trace) const
    {
        return run_lumarca(directory, {"--board", board, "replay", trace});
    }

    // The boards a case compares, and the trace, gone before each case.
    void start_afresh() const
    {
        for (const std::string& file : {plain_board, traced_board, replayed_board, trace}) {
            std::filesystem::remove(file);
        }
    }

    ScratchDirectory directory;
    // kelvo untraced, kelvo traced, and the trace replayed.
    const std::string plain_board = directory.file("plain.board");
    const std::string traced_board = directory.file("traced.board");
    const std::string replayed_board = directory.file("replayed.board");
    const std::string trace = directory.file("run.trace");
};

struct RoundTrip {
    const char* what;
    std::vector<std::string> arguments;
    // Drawn first, untraced, on every board: what -z keeps.
    std::vector<std::string> earlier = {};
};

TEST_F(TraceRuns, ReplayingARunsTraceLeavesTheBoardAsTheRunDid)
{
    const std::vector<RoundTrip> cases = {
        {"1 bit", {sample("checker1.bmp")}},
        {"4 bits", {sample("bars4.bmp")}},
        {"8 bits, OS/2", {sample("glow8os2.bmp")}},
        {"8 bits, run-length", {"rle8.bmp"}},
        {"16 bits", {"p16.bmp"}},
        {"24 bits", {sample("wheel24.bmp")}},
        {"32 bits", {"p32.bmp"}},
        {"quarter size", {"-s", sample("wheel24.bmp")}},
        {"double size", {"-b", sample("bars4.bmp")}},
        {"tiling", {"-t", "tile24.bmp"}},
        // Tiles of a picture two rows high: each tile row of each pixel a
        // sequence of its own.
        {"tiling in parts", {"-t", "-b", "thin.bmp"}},
        {"the palette chart", {"-m", sample("ramp8.bmp")}},
        {"half brightness", {"-h", sample("wheel24.bmp")}},
        {"brightness 37", {sample("ramp8.bmp"), "37"}},
        {"the listing", {"-i", sample("glow8os2.bmp")}},
        {"the frame kept", {"-z", sample("bars4.bmp")}, {sample("wheel24.bmp")}},
        {"a picture cut short", {"cut.bmp"}},
    };
    // Sixty rows of 452 bytes and a bit.
    std::vector<std::uint8_t> cut = made_picture(150, 90, 24);
    cut.resize(54 + 60 * 452 + 100);
    directory.write("cut.bmp", cut);
    directory.write("thin.bmp", made_picture(30, 2, 24));
    for (const RoundTrip& test : cases) {
        SCOPED_TRACE(test.what);
        start_afresh();
        auto before = std::make_unique<BoardState>();
        power_on(*before);
        if (!test.earlier.empty()) {
            for (const std::string& board : {plain_board, traced_board, replayed_board}) {
                ASSERT_EQ(kelvo(board, test.earlier).status, 0);
            }
            before = load_board(plain_board);
        }

        const ProcessResult plain = kelvo(plain_board, test.arguments);
        const ProcessResult traced = kelvo(traced_board, test.arguments, trace);
        EXPECT_EQ(traced.out, plain.out);
        EXPECT_EQ(traced.err, plain.err);
        EXPECT_EQ(traced.status, plain.status);
        const ProcessResult replayed = replay(replayed_board, trace);
        EXPECT_EQ(replayed.out, "");
        EXPECT_EQ(replayed.err, "");
        EXPECT_EQ(replayed.status, 0);

        const auto expected = load_board(plain_board);
        const auto by_trace = load_board(traced_board);
        const auto by_replay = load_board(replayed_board);
        ASSERT_NE(expected, nullptr);
        ASSERT_NE(by_trace, nullptr);
        ASSERT_NE(by_replay, nullptr);
        expect_same_board(*by_trace, *expected);
        expect_same_board(*by_replay, *expected);
        const LineCounts lines = count_lines(read_file(trace));
        EXPECT_EQ(lines.headers, 1u);
        EXPECT_EQ(lines.byte_writes, expected->byte_writes - before->byte_writes);
        EXPECT_EQ(lines.word_writes, expected->word_writes - before->word_writes);
        EXPECT_EQ(lines.byte_reads, expected->byte_reads - before->byte_reads);
    }
}

TEST_F(TraceRuns, RunsAppendToOneTrace)
{
    ASSERT_EQ(kelvo(traced_board, {sample("wheel24.bmp")}, trace).status, 0);
    ASSERT_EQ(kelvo(traced_board, {"-z", "-t", sample("bars4.bmp")}, trace).status, 0);
    EXPECT_EQ(count_lines(read_file(trace)).headers, 1u);
    ASSERT_EQ(replay(replayed_board, trace).status, 0);
    expect_same_board(*load_board(replayed_board), *load_board(traced_board));
}

struct Break {
    const char* what;
    int signal_number;
    const char* signal_name;
    std::uint64_t access;
};

// Whatever ends the run, its trace ends where the board's state does.
TEST_F(TraceRuns, ABrokenRunsTraceEndsWhereTheBoardDoes)
{
    const std::vector<Break> cases = {
        {"a break as the board is connected", SIGINT, "INT", 0},
        {"a break inside the first clear", SIGINT, "INT", 50'000},
        {"a break inside a row", SIGINT, "INT", 2 * START + 3'000},
        {"a request to end inside a row", SIGTERM, "TERM", 2 * START + 3'000},
        {"a kill as the board is connected", SIGKILL, "KILL", 0},
        {"a kill inside the first clear", SIGKILL, "KILL", 50'000},
        {"a kill inside a row", SIGKILL, "KILL", 2 * START + 3'000},
    };
    for (const Break& test : cases) {
        SCOPED_TRACE(test.what);
        start_afresh();
        const std::vector<std::pair<std::string, std::string>> signal_at = {
            {"LUMARCA_SIGNAL_AT", std::string(test.signal_name) + ":" + std::to_string(test.access)}};
        const ProcessResult plain = kelvo(plain_board, {sample("wheel24.bmp")}, "", signal_at);
        const ProcessResult traced = kelvo(traced_board, {sample("wheel24.bmp")}, trace, signal_at);
        EXPECT_EQ(plain.status, test.signal_number == SIGINT ? 3 : 128 + test.signal_number);
        EXPECT_EQ(traced.status, plain.status);
        EXPECT_EQ(traced.err, plain.err);
        ASSERT_EQ(replay(replayed_board, trace).status, 0);
        expect_same_board(*load_board(traced_board), *load_board(plain_board));
        expect_same_board(*load_board(replayed_board), *load_board(plain_board));
    }
}

TEST_F(TraceRuns, ATraceThatCannotBeWrittenEndsTheRun)
{
    const std::string& board = traced_board;
    struct Refusal {
        const char* what;
        std::string trace;
        std::string why;
        bool board_made;            // refused once the board is held, else before it is made
        bool size_limited = false;  // kelvo run with a file size limit of nothing
    };
    const std::string limited = directory.file("limited.trace");
    const std::vector<Refusal> cases = {
        {"no such folder",
         directory.file("none/run.trace"),
         directory.file("none/run.trace") + ": No such file or directory",
         false},
        {"a folder", directory.path(), directory.path() + ": Is a directory", false},
        {"a FIFO that nobody reads",
         directory.file("unread.fifo"),
         directory.file("unread.fifo") + ": a FIFO that nobody reads",
         false},
        {"the board itself", board, board + ": is the board state file", true},
        // A disk that is full as the first line is written.
        {"a full disk", limited, limited + ": File too large", true, true},
    };
    ASSERT_EQ(mkfifo(directory.file("unread.fifo").c_str(), 0600), 0);
    for (const Refusal& test : cases) {
        SCOPED_TRACE(test.what);
        if (test.board_made && !std::filesystem::exists(board)) {
            ASSERT_EQ(run_lumarca(directory, {"--board", board, "reset"}).status, 0);
        }
        ProcessResult result;
        if (test.size_limited) {
            ProcessOptions options = on_board(directory);
            options.environment = {{"LUMARCA_BOARD", board}, {"LUMARCA_TRACE", test.trace}};
            result =
                run_process({"sh", "-c", "ulimit -f 0; exec \"$0\" \"$@\"", KELVO, sample("wheel24.bmp")}, options);
        } else {
            result = kelvo(board, {sample("wheel24.bmp")}, test.trace);
        }
        EXPECT_EQ(result.out, "\n");
        EXPECT_EQ(result.err, CLEAR_SCREEN + BOARD_PREFIX + "LUMARCA_TRACE: " + test.why + "\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(std::filesystem::exists(board), test.board_made);
    }
    // Nothing was drawn.
    auto fresh = std::make_unique<BoardState>();
    power_on(*fresh);
    const auto left = load_board(board);
    ASSERT_NE(left, nullptr);
    expect_same_board(*left, *fresh);
}

// What the reading end at descriptor is given, read all along (or a full
// FIFO or terminal would hold the writer) from a writer's first bytes
// until every writer has gone: a FIFO that no writer has opened yet reads
// as ended, but is not seen ready.
class ReadAllAlong {
public:
    explicit ReadAllAlong(int descriptor)
        : reading_([this, descriptor] {
              pollfd first{.fd = descriptor, .events = POLLIN, .revents = 0};
              while (poll(&first, 1, -1) < 0 && errno == EINTR) {
              }
              char buffer[65536];
              for (ssize_t got = 0; (got = read(descriptor, buffer, sizeof buffer)) > 0;) {
                  seen_.append(buffer, static_cast<std::size_t>(got));
              }
          })
    {
    }
    ~ReadAllAlong()
    {
        if (reading_.joinable()) {
            reading_.join();
        }
    }
    ReadAllAlong(const ReadAllAlong&) = delete;
    ReadAllAlong& operator=(const ReadAllAlong&) = delete;
    const std::string& seen()
    {
        if (reading_.joinable()) {
            reading_.join();
        }
        return seen_;
    }

private:
    std::string seen_;
    std::thread reading_;
};

// A trace goes to a regular file (made readable and writable by its owner
// alone, whatever the umask, also in a sticky folder anyone may write
// in), to a FIFO of the user's there, to a terminal, or to /dev/null;
// each run draws and ends as it does untraced, and each trace but the
// last holds the lines the file's does.
TEST_F(TraceRuns, ATraceGoesToAFileAFifoATerminalOrTheNullDevice)
{
    const std::string shared = directory.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const ProcessResult plain = kelvo(plain_board, {"tile24.bmp"});
    ASSERT_EQ(plain.status, 0);
    const std::string file = shared + "/run.trace";
    ProcessOptions options = on_board(directory);
    options.environment = {{"LUMARCA_BOARD", traced_board}, {"LUMARCA_TRACE", file}};
    const ProcessResult made = run_process({"sh", "-c", "umask 0; exec \"$0\" tile24.bmp", KELVO}, options);
    EXPECT_EQ(made.out, plain.out);
    EXPECT_EQ(made.err, plain.err);
    EXPECT_EQ(made.status, 0);
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::string lines = read_file(file);
    ASSERT_EQ(lines.substr(0, HEADER.size()), HEADER);
    expect_same_board(*load_board(traced_board), *load_board(plain_board));

    const std::string fifo = shared + "/run.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string terminal_name = ptsname(terminal);
    const struct {
        const char* what;
        std::string path;
        int reading_end;  // -1 where nothing is read
    } cases[] = {
        // The FIFO's reader is there before the run opens it, as it must be.
        {"a FIFO of the user's", fifo, open(fifo.c_str(), O_RDONLY | O_NONBLOCK)},
        {"a terminal", terminal_name, terminal},
        {"the null device", "/dev/null", -1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        std::filesystem::remove(traced_board);
        // Held open by the test, a terminal's far side stays open until the
        // run is over, raw so that it passes every byte as it is; closed
        // then, reading ends once all the run wrote is read.
        int far_side = -1;
        if (test.reading_end == terminal) {
            far_side = open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
            ASSERT_GE(far_side, 0);
            termios raw{};
            ASSERT_EQ(tcgetattr(far_side, &raw), 0);
            cfmakeraw(&raw);
            ASSERT_EQ(tcsetattr(far_side, TCSANOW, &raw), 0);
        } else if (test.reading_end >= 0) {
            ASSERT_EQ(fcntl(test.reading_end, F_SETFL, 0), 0);  // to wait for what comes
        }
        std::unique_ptr<ReadAllAlong> reader;
        if (test.reading_end >= 0) {
            reader = std::make_unique<ReadAllAlong>(test.reading_end);
        }
        const ProcessResult traced = kelvo(traced_board, {"tile24.bmp"}, test.path);
        EXPECT_EQ(traced.out, plain.out);
        EXPECT_EQ(traced.err, plain.err);
        EXPECT_EQ(traced.status, 0);
        if (far_side >= 0) {
            close(far_side);
        }
        if (reader != nullptr) {
            EXPECT_TRUE(reader->seen() == lines) << reader->seen().size() << " bytes of " << lines.size();
            close(test.reading_end);
        }
        expect_same_board(*load_board(traced_board), *load_board(plain_board));
    }
}

// Anything else is refused before the board is made: a device but a
// terminal and /dev/null (never opened, as opening one may do something:
// /dev/ptmx would make a terminal), a socket.
TEST_F(TraceRuns, ATraceGoesNowhereElse)
{
    const std::string socket_path = directory.file("run.socket");
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string why = ": not a regular file, a FIFO, a terminal or /dev/null, which are all a trace may be\n";
    for (const std::string& path :
         {std::string("/dev/full"), std::string("/dev/zero"), std::string("/dev/ptmx"), socket_path}) {
        SCOPED_TRACE(path);
        const ProcessResult result = kelvo(traced_board, {"tile24.bmp"}, path);
        EXPECT_EQ(result.out, "\n");
        EXPECT_EQ(result.err, CLEAR_SCREEN + BOARD_PREFIX + "LUMARCA_TRACE: " + path + why);
        EXPECT_EQ(result.status, 2);
        EXPECT_FALSE(std::filesystem::exists(traced_board));
    }
    close(listening);
}

// A limit on the file's size stands for a disk that fills during the run:
// the trace is cut back to its last whole sequence, the board is left
// where the trace ends and put to rest as every failure leaves it, and the
// trace replays to that board.
TEST_F(TraceRuns, ATraceCutShortByAFullDiskStaysATrace)
{
    directory.write("full24.bmp", made_picture(640, 400, 24));
    ASSERT_EQ(kelvo(traced_board, {sample("bars4.bmp")}).status, 0);  // made without the limit
    ASSERT_EQ(kelvo(replayed_board, {sample("bars4.bmp")}).status, 0);
    ProcessOptions options = on_board(directory);
    options.environment = {{"LUMARCA_BOARD", traced_board}, {"LUMARCA_TRACE", trace}};
    // 4 or 8 MB by the shell's block: past both starts of the board, and
    // short of the 21 MB of the whole run.
    const ProcessResult result = run_process({"sh", "-c", "ulimit -f 8000; exec \"$0\" full24.bmp", KELVO}, options);
    EXPECT_EQ(result.err, CLEAR_SCREEN + BOARD_PREFIX + "LUMARCA_TRACE: " + trace + ": File too large\n");
    EXPECT_EQ(result.status, 2);
    const ProcessResult replayed = replay(replayed_board, trace);
    EXPECT_EQ(replayed.err, "");
    EXPECT_EQ(replayed.status, 0);
    const auto board = load_board(traced_board);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->mode, BOARD_MODE_RESET);
    expect_same_board(*load_board(replayed_board), *board);
    // Both starts of the board, whole rows of 640 pixels, then the reset.
    const LineCounts lines = count_lines(read_file(trace));
    const std::uint64_t accesses = lines.byte_writes + lines.word_writes + lines.byte_reads;
    ASSERT_GT(accesses, 2 * START + SETUP_BYTE_WRITES);
    EXPECT_EQ((accesses - 2 * START - SETUP_BYTE_WRITES) % (640 * 5), 0u) << accesses;
}

// Tracing is kelvo's own: a kelvo copied anywhere, alone, records the run
// the built one records, and says and draws what it says and draws.
TEST_F(TraceRuns, AKelvoCopiedAloneRecordsAsTheBuiltOneDoes)
{
    const std::string alone = directory.file("kelvo");
    std::filesystem::copy_file(KELVO, alone);
    const std::string alone_board = directory.file("alone.board");
    const std::string alone_trace = directory.file("alone.trace");
    ProcessOptions options = on_board(directory);
    options.environment = {{"LUMARCA_BOARD", alone_board}, {"LUMARCA_TRACE", alone_trace}};
    const ProcessResult alone_run = run_process({alone, "-c", "p16.bmp"}, options);
    const ProcessResult built_run = kelvo(traced_board, {"-c", "p16.bmp"}, trace);
    EXPECT_EQ(alone_run.out, built_run.out);
    EXPECT_EQ(alone_run.err, built_run.err);
    EXPECT_EQ(alone_run.status, 0);
    EXPECT_EQ(built_run.status, 0);
    EXPECT_EQ(read_file(alone_trace), read_file(trace));
    const auto alone_state = load_board(alone_board);
    const auto built_state = load_board(traced_board);
    ASSERT_NE(alone_state, nullptr);
    ASSERT_NE(built_state, nullptr);
    expect_same_board(*alone_state, *built_state);
}

// A run ended where no handler can run, by SIGKILL or a signal nothing
// handles, leaves a trace that holds at least what its board holds: the
// lines of a sequence are written before the board takes it. Each is a
// board of whole sequences, as a plain run stopped after as many accesses
// leaves it. Stopped as it enters one of its writes (a row's, the 40th),
// by SIGKILL the run leaves board and trace a row short alike; by SIGUSR1,
// which ends it only once the write is made, the trace holds that row.
TEST_F(TraceRuns, AKilledRunsTraceHoldsWhatItsBoardHolds)
{
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed here (scripts/deps installs it)";
    }
    const auto accesses = [](const BoardState& board) {
        return board.byte_writes + board.word_writes + board.byte_reads;
    };
    const auto plain_board_after = [&](std::uint64_t count) {
        std::filesystem::remove(plain_board);
        kelvo(plain_board, {sample("wheel24.bmp")}, "", {{"LUMARCA_SIGNAL_AT", "KILL:" + std::to_string(count)}});
        return load_board(plain_board);
    };
    const struct {
        const char* signal_name;
        bool trace_a_row_ahead;
    } cases[] = {{"KILL", false}, {"USR1", true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.signal_name);
        start_afresh();
        ProcessOptions options = on_board(directory);
        options.environment = {{"LUMARCA_BOARD", traced_board}, {"LUMARCA_TRACE", trace}};
        const ProcessResult killed = run_process({"strace",
                                                  "-f",
                                                  "-o",
                                                  "/dev/null",
                                                  "-e",
                                                  "trace=write",
                                                  "-e",
                                                  std::string("inject=write:signal=") + test.signal_name + ":when=40",
                                                  KELVO,
                                                  sample("wheel24.bmp")},
                                                 options);
        EXPECT_NE(killed.status, 0);
        ASSERT_EQ(replay(replayed_board, trace).status, 0);
        const auto board = load_board(traced_board);
        const auto replayed = load_board(replayed_board);
        ASSERT_NE(board, nullptr);
        ASSERT_NE(replayed, nullptr);
        ASSERT_GT(accesses(*board), 2 * START);  // some rows drawn
        expect_same_board(*board, *plain_board_after(accesses(*board)));
        expect_same_board(*replayed, *plain_board_after(accesses(*replayed)));
        if (test.trace_a_row_ahead) {
            EXPECT_GT(accesses(*replayed), accesses(*board));
        } else {
            EXPECT_EQ(accesses(*replayed), accesses(*board));
        }
    }
}

// A trace whose last line was cut as it was written is cut back to its
// last whole line by the next run, which then appends to it.
TEST_F(TraceRuns, ARunAppendsAfterTheLastWholeLine)
{
    const std::string cut = HEADER + "outb 00D0 03\noutb 00D2 7F\noutb 00D";
    directory.write("run.trace", std::vector<std::uint8_t>(cut.begin(), cut.end()));
    ASSERT_EQ(kelvo(traced_board, {sample("bars4.bmp")}, trace).status, 0);
    const std::string written = read_file(trace);
    EXPECT_EQ(written.substr(0, HEADER.size() + 26 + 13), HEADER + "outb 00D0 03\noutb 00D2 7F\noutb 00D0 00\n");
    ASSERT_EQ(replay(replayed_board, trace).status, 0);
    const auto replayed = load_board(replayed_board);
    ASSERT_NE(replayed, nullptr);
    EXPECT_EQ(replayed->byte_writes, load_board(traced_board)->byte_writes + 2);
}

// Only a trace is appended to: anything else is refused before the board
// is touched, and left as it was.
TEST_F(TraceRuns, AFileThatIsNoTraceIsRefusedUntouched)
{
    directory.write("notes.txt", {'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'});
    for (const std::string name : {"notes.txt", "tile24.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = directory.file(name);
        const std::string before = read_file(path);
        const ProcessResult result = kelvo(traced_board, {"tile24.bmp"}, path);
        EXPECT_EQ(result.out, "\n");
        EXPECT_EQ(result.err,
                  CLEAR_SCREEN + BOARD_PREFIX + "LUMARCA_TRACE: " + path +
                      ": not a trace (its first line is not \"# lumarca trace 1\"); name another file\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(read_file(path), before);
    }
    EXPECT_FALSE(std::filesystem::exists(traced_board));
}

// A FIFO whose reader reads nothing fills, and kelvo waits for room with
// the board held; a request to end the run is not kept waiting, and the
// run says that the trace lacks the reset that ends it.
TEST_F(TraceRuns, ASlowReaderDoesNotKeepASignalFromEndingTheRun)
{
    const std::string fifo = directory.file("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ProcessOptions options = on_board(directory);
    options.environment = {{"LUMARCA_BOARD", traced_board}, {"LUMARCA_TRACE", fifo}};
    options.interrupt_when = waits_in_poll;
    options.interrupt_signal = SIGTERM;
    options.time_limit = milliseconds(60'000);
    const ProcessResult result = run_process({KELVO, sample("wheel24.bmp")}, options);
    close(reader);
    EXPECT_TRUE(result.interrupted);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, CLEAR_SCREEN + "kelvo: the trace ends before the board's last changes.\n");
    EXPECT_EQ(result.status, 128 + SIGTERM);
    const auto board = load_board(traced_board);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->mode, BOARD_MODE_RESET);
}

struct BadReplay {
    const char* what;
    std::string trace;
    std::string err;
};

// The steps before a bad line are made; none after it.
TEST_F(TraceRuns, ReplayStopsAtALineNotInTheFormat)
{
    const std::string steps = HEADER +
                              "outb 00D0 03\n"  // register 3
                              "outb 00D2 7F\n"  // is 7F
                              "# a comment\n";
    const std::vector<BadReplay> cases = {
        {"an unknown word",
         steps + "out 00D2 11\noutb 00D2 11\n",
         "lumarca: t:5: not a line of a trace (outb, outw, inb, bios, reset, or # for a comment)\n"},
        {"a short value",
         steps + "outw 00D4 12\noutb 00D2 11\n",
         "lumarca: t:5: outw takes a port of 4 and a value of 4 upper-case hexadecimal digits\n"},
        {"an unknown call",
         steps + "bios stop_everything\noutb 00D2 11\n",
         "lumarca: t:5: no such CRT BIOS call 'stop_everything'\n"},
        // Only what the board has: a word split into two bytes would
        // otherwise draw every pixel at (0, 0).
        {"a byte write to the column port",
         steps + "outb 00D4 05\noutb 00D2 11\n",
         "lumarca: t:5: the board has no byte write at port 00D4 (lumarca(1) lists its ports)\n"},
        {"a word write to the index port",
         steps + "outw 00D0 0003\noutb 00D2 11\n",
         "lumarca: t:5: the board has no word write at port 00D0 (lumarca(1) lists its ports)\n"},
        {"a read of an odd port",
         steps + "inb 00D1 00\n",
         "lumarca: t:5: the board has no byte read at port 00D1 (lumarca(1) lists its ports)\n"},
        {"a port beyond the board's",
         steps + "outb 00E0 00\n",
         "lumarca: t:5: the board has no byte write at port 00E0 (lumarca(1) lists its ports)\n"},
        {"port 0",
         steps + "outw 0000 0000\n",
         "lumarca: t:5: the board has no word write at port 0000 (lumarca(1) lists its ports)\n"},
        {"a carriage return",
         steps + "outb 00D2 11\r\n",
         "lumarca: t:5: the line holds a carriage return (\\r); a trace's lines end in \\n alone\n"},
        {"a last line cut short", steps + "outb 00D2 1", "lumarca: t:5: the trace is cut here\n"},
        {"a line of spaces, then a bad one",
         steps + " \t \nbogus\n",
         "lumarca: t:6: not a line of a trace (outb, outw, inb, bios, reset, or # for a comment)\n"},
    };
    for (const BadReplay& test : cases) {
        SCOPED_TRACE(test.what);
        std::filesystem::remove(directory.board());
        directory.write("t", std::vector<std::uint8_t>(test.trace.begin(), test.trace.end()));
        const ProcessResult result = run_lumarca(directory, {"replay", "t"});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(result.status, 1);
        const auto board = load_board(directory.board());
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->registers[3], 0x7F);
        EXPECT_EQ(board->byte_writes, 2u);
    }
}

TEST_F(TraceRuns, ReplayRefusesWhatIsNoTrace)
{
    directory.write("plain", {'o', 'u', 't', 'b', '\n'});
    const ProcessResult not_trace = run_lumarca(directory, {"replay", "plain"});
    EXPECT_EQ(not_trace.err, "lumarca: plain:1: not a lumarca trace (its first line must be '# lumarca trace 1')\n");
    EXPECT_EQ(not_trace.status, 1);
    const std::string crlf = "# lumarca trace 1\r\noutb 00D0 00\r\n";
    directory.write("crlf", std::vector<std::uint8_t>(crlf.begin(), crlf.end()));
    const ProcessResult windows = run_lumarca(directory, {"replay", "crlf"});
    EXPECT_EQ(windows.err,
              "lumarca: crlf:1: the line holds a carriage return (\\r); a trace's lines end in \\n alone\n");
    EXPECT_EQ(windows.status, 1);
    // A file without line ends that never ends is refused at once.
    for (const std::vector<std::string>& verb :
         {std::vector<std::string>{"replay", "/dev/zero"}, std::vector<std::string>{"compare", "/dev/zero", "plain"}}) {
        const ProcessResult endless = run_lumarca(directory, verb);
        EXPECT_EQ(endless.err,
                  "lumarca: /dev/zero:1: not a lumarca trace (its first line must be '# lumarca trace 1')\n");
        EXPECT_NE(endless.status, 0);
    }
    const ProcessResult missing = run_lumarca(directory, {"replay", "gone"});
    EXPECT_EQ(missing.err, "lumarca: gone: cannot open: No such file or directory\n");
    EXPECT_EQ(missing.status, 1);
    // Refused before any board is made.
    EXPECT_FALSE(std::filesystem::exists(directory.board()));
    ProcessOptions options = on_board(directory);
    options.environment.emplace_back("LUMARCA_ACCESS_NS", "fast");
    directory.write("t", std::vector<std::uint8_t>(HEADER.begin(), HEADER.end()));
    const ProcessResult unpaced = run_process({LUMARCA, "replay", "t"}, options);
    EXPECT_EQ(unpaced.err,
              "lumarca: LUMARCA_ACCESS_NS: expected a whole number of nanoseconds from 0 to 1000000000, got fast\n");
    EXPECT_EQ(unpaced.status, 1);
    EXPECT_FALSE(std::filesystem::exists(directory.board()));
    const ProcessResult none = run_lumarca(directory, {"replay"});
    EXPECT_EQ(none.err, "lumarca: replay: expected one file name\n" + LUMARCA_USAGE);
    EXPECT_EQ(none.status, 2);
}

TEST_F(TraceRuns, ReplayReadsStandardInput)
{
    const std::string trace = HEADER + "outb 00D0 05\noutb 00D2 21\nbios stop_graphics_display\nbogus\n";
    directory.write("t", std::vector<std::uint8_t>(trace.begin(), trace.end()));
    const ProcessResult result = run_process({"sh", "-c", "exec \"$0\" replay - < t", LUMARCA}, on_board(directory));
    EXPECT_EQ(result.err,
              "lumarca: standard input:5: not a line of a trace (outb, outw, inb, bios, reset, or # for a "
              "comment)\n");
    EXPECT_EQ(result.status, 1);
    const auto board = load_board(directory.board());
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->registers[5], 0x21);
    EXPECT_EQ(board->graphics_display_on, 0);
}

// A replay holds the board as a drawing run does: it waits for its turn.
TEST_F(TraceRuns, ReplayWaitsForTheRunThatHoldsTheBoard)
{
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    const std::string trace = HEADER + "outb 00D0 04\noutb 00D2 44\n";
    directory.write("t", std::vector<std::uint8_t>(trace.begin(), trace.end()));
    HeldBoard held(directory.board());
    ProcessOptions options = on_board(directory);
    options.interrupt_after = waiting_notice("lumarca: ", directory.board(), getpid());
    options.interrupt_when = waits_for_lock;
    options.at_moment = [&] {
        EXPECT_TRUE(held.untouched());
        held.release();
    };
    options.time_limit = milliseconds(60'000);
    const ProcessResult result = run_process({LUMARCA, "replay", "t"}, options);
    EXPECT_EQ(result.err, options.interrupt_after);
    EXPECT_EQ(result.status, 0);
    const auto board = load_board(directory.board());
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->registers[4], 0x44);
    EXPECT_EQ(board->mode, 7) << "the holder's mark is gone";
}

// An ending signal stops a replay between two steps, and ends it by the
// signal; the board keeps every step made.
TEST_F(TraceRuns, AnEndingSignalStopsAReplayBetweenSteps)
{
    ASSERT_EQ(mkfifo(directory.file("slow.trace").c_str(), 0600), 0);
    const std::string steps = HEADER + "outb 00D0 06\noutb 00D2 66\n";
    int writer = -1;
    ProcessOptions options = on_board(directory);
    options.interrupt_signal = SIGTERM;
    // Once the replay has the fifo open, it is given two steps and no end;
    // the signal comes when the board shows them.
    options.interrupt_when = [&](pid_t) {
        if (writer < 0) {
            writer = open(directory.file("slow.trace").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer < 0) {
                return false;
            }
            EXPECT_EQ(write(writer, steps.data(), steps.size()), static_cast<ssize_t>(steps.size()));
        }
        const auto board = load_board(directory.board());
        return board != nullptr && board->registers[6] == 0x66;
    };
    options.time_limit = milliseconds(60'000);
    const ProcessResult result = run_process({LUMARCA, "replay", "slow.trace"}, options);
    if (writer >= 0) {
        close(writer);
    }
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 128 + SIGTERM);
    const auto board = load_board(directory.board());
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->byte_writes, 2u);
}

}  // namespace
