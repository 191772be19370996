// Where a traced kelvo run leaves its trace against its board when it does
// not end as it meant to: killed at exact moments, and with its trace in a
// FIFO whose reader does not read.
#include "sim/board_state.hpp"
#include "sim/device.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono;

const std::string HEADER = "# lumarca trace 1\n";
const std::string TRACE_BEHIND = "kelvo: the trace ends before the board's last changes.\n";
// Accesses of one start of the board, with its clear, and without.
constexpr std::uint64_t START = SETUP_BYTE_WRITES + CLEAR_WORD_WRITES;
constexpr std::uint64_t STARTS_KEEPING_THE_FRAME = 2 * SETUP_BYTE_WRITES;

std::uint64_t accesses(const BoardState& board) { return board.byte_writes + board.word_writes + board.byte_reads; }

bool is_access(const std::string& line)
{
    return line.starts_with("outb ") || line.starts_with("outw ") || line.starts_with("inb ");
}

// A trace's whole lines, each without its end, and what follows the last
// line end: a line cut short.
struct TraceLines {
    std::vector<std::string> whole;
    std::string cut;
};

TraceLines lines_of(const std::string& text)
{
    TraceLines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.whole.push_back(text.substr(start, end - start));
    }
    lines.cut = text.substr(start);
    return lines;
}

// The whole lines before the (count + 1)th access, each with its end: the
// steps of the first count accesses, and the calls that close them.
std::string lines_before_access(const TraceLines& lines, std::uint64_t count)
{
    std::string text;
    std::uint64_t seen = 0;
    for (const std::string& line : lines.whole) {
        if (is_access(line) && seen++ == count) {
            break;
        }
        text += line + "\n";
    }
    return text;
}

std::uint64_t access_lines(const TraceLines& lines)
{
    return static_cast<std::uint64_t>(std::count_if(lines.whole.begin(), lines.whole.end(), is_access));
}

std::vector<std::uint8_t> made_picture(int width, int height)
{
    BmpImage image{.width = width, .height = height, .bit_count = 24};
    for (int row = 0; row < height; ++row) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * 3));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>((i * 2654435761u + static_cast<std::size_t>(row) * 40503u) >> 7);
        }
        image.rows.push_back(bytes);
    }
    return encode_bmp(image);
}

// A FIFO's reader that reads nothing while the run goes on. Its pipe holds
// pipe_size bytes (0: as many as the system gives a pipe), of which
// written_first are taken before the run starts; what the run left is
// read once it has ended.
class ReaderThatWaits {
public:
    ReaderThatWaits(const std::string& path, int pipe_size, const std::string& written_first)
    {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        descriptor_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(descriptor_, 0);
        if (pipe_size != 0) {
            EXPECT_EQ(fcntl(descriptor_, F_SETPIPE_SZ, pipe_size), pipe_size);
        }
        if (!written_first.empty()) {
            const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            EXPECT_EQ(write(writer, written_first.data(), written_first.size()),
                      static_cast<ssize_t>(written_first.size()));
            close(writer);
        }
    }
    ~ReaderThatWaits() { close(descriptor_); }
    ReaderThatWaits(const ReaderThatWaits&) = delete;
    ReaderThatWaits& operator=(const ReaderThatWaits&) = delete;

    // Everything, once no writer is left.
    std::string read_all() const
    {
        std::string text;
        char block[65536];
        ssize_t got = 0;
        while ((got = read(descriptor_, block, sizeof block)) > 0) {
            text.append(block, static_cast<std::size_t>(got));
        }
        EXPECT_EQ(got, 0) << std::strerror(errno);
        return text;
    }

private:
    int descriptor_ = -1;
};

class TraceEnds : public testing::Test {
protected:
    TraceEnds()
    {
        directory.write("p40.bmp", made_picture(40, 2));
        directory.write("p100.bmp", made_picture(100, 2));
        directory.write("tile24.bmp", made_picture(37, 23));
    }

    // kelvo on a fresh board at board, recording to trace unless it is empty.
    ProcessResult kelvo(const std::string& board, const std::vector<std::string>& arguments,
                        const std::string& trace = "", const std::string& signal_at = "",
                        ProcessOptions options = {}) const
    {
        std::filesystem::remove(board);
        options.environment = {{"LUMARCA_BOARD", board}};
        if (!trace.empty()) {
            options.environment.emplace_back("LUMARCA_TRACE", trace);
        }
        if (!signal_at.empty()) {
            options.environment.emplace_back("LUMARCA_SIGNAL_AT", signal_at);
        }
        options.working_directory = directory.path();
        options.time_limit = milliseconds(60'000);
        return run_process(arguments, options);
    }

    static std::vector<std::string> command(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> whole{KELVO};
        whole.insert(whole.end(), arguments.begin(), arguments.end());
        return whole;
    }

    // The board an untraced run of arguments leaves, ended by the board at
    // signal_at ("KILL:1000").
    std::unique_ptr<BoardState> untraced_board(const std::vector<std::string>& arguments,
                                               const std::string& signal_at) const
    {
        kelvo(plain_board, command(arguments), "", signal_at);
        return load_board(plain_board);
    }

    // The whole trace of an uninterrupted run of arguments.
    std::string whole_trace(const std::vector<std::string>& arguments) const
    {
        std::filesystem::remove(reference_trace);
        EXPECT_EQ(kelvo(reference_board, command(arguments), reference_trace).status, 0);
        return read_file(reference_trace);
    }

    // A fresh board after the steps of trace.
    std::unique_ptr<BoardState> replayed(const std::string& trace) const
    {
        directory.write("replayed.trace", std::vector<std::uint8_t>(trace.begin(), trace.end()));
        std::filesystem::remove(replayed_board);
        const ProcessResult replay =
            run_lumarca(directory, {"--board", replayed_board, "replay", directory.file("replayed.trace")});
        EXPECT_EQ(replay.err, "");
        EXPECT_EQ(replay.status, 0);
        return load_board(replayed_board);
    }

    // The trace of a run of arguments holds the first taken accesses of its
    // whole trace, whole sequences, and at most the next sequence after
    // them, perhaps with its last line cut short: each line as the whole
    // trace has it, and no line the whole trace lacks.
    void expect_sequences_and_at_most_the_next(const std::string& trace, std::uint64_t taken,
                                               const std::vector<std::string>& arguments,
                                               const std::string& whole) const
    {
        const TraceLines lines = lines_of(trace);
        const TraceLines all = lines_of(whole);
        ASSERT_LE(lines.whole.size(), all.whole.size());
        for (std::size_t i = 0; i < lines.whole.size(); ++i) {
            ASSERT_EQ(lines.whole[i], all.whole[i]) << "line " << i + 1;
        }
        const bool cut_access = !lines.cut.empty() && is_access(all.whole[lines.whole.size()]);
        if (!lines.cut.empty()) {
            ASSERT_LT(lines.whole.size(), all.whole.size());
            EXPECT_TRUE(all.whole[lines.whole.size()].starts_with(lines.cut)) << lines.cut;
        }
        // A sequence ends at taken: an untraced run that the board ends
        // there stops there, and its board is these accesses replayed.
        const auto at_end = untraced_board(arguments, "KILL:" + std::to_string(taken));
        ASSERT_NE(at_end, nullptr);
        EXPECT_EQ(accesses(*at_end), taken);
        const std::uint64_t held = access_lines(lines);
        ASSERT_GE(held, taken) << "the trace lacks accesses its board took";
        const std::string before_next = lines_before_access(lines, taken);
        expect_same_board(*replayed(before_next.empty() ? HEADER : before_next), *at_end);
        // Nothing past the end of the next sequence.
        if (held + (cut_access ? 1 : 0) > taken) {
            const auto next_end = untraced_board(arguments, "KILL:" + std::to_string(taken + 1));
            ASSERT_NE(next_end, nullptr);
            EXPECT_LE(held + (cut_access ? 1 : 0), accesses(*next_end)) << "the trace goes past the next sequence";
        }
    }

    ScratchDirectory directory;
    const std::string board = directory.file("traced.board");
    const std::string plain_board = directory.file("plain.board");
    const std::string reference_board = directory.file("reference.board");
    const std::string replayed_board = directory.file("replayed.board");
    const std::string trace = directory.file("run.trace");
    const std::string reference_trace = directory.file("reference.trace");
};

// How far the trace of a killed run goes past its board.
enum class Ahead { not_at_all, by_whole_lines, to_a_cut_line };

struct Kill {
    const char* what;
    std::vector<std::string> arguments;
    Ahead ahead;
    // The board raises SIGKILL at this count (LUMARCA_SIGNAL_AT), or
    // strace sends it as this write of the trace begins, or the test once
    // the run
    // waits for room in a FIFO whose pipe holds pipe_size bytes (0 for the
    // system's own).
    std::string signal_at;
    int write_call = 0;
    bool into_fifo = false;
    int pipe_size = 0;
};

// A run ended where nothing can run leaves a board of whole sequences, as
// an untraced run ended at the same sequence's end leaves it, and a trace
// of those and at most the next sequence, perhaps cut short: its lines go
// out before the board takes it, and the system may cut a write short.
TEST_F(TraceEnds, AKilledRunLeavesWholeSequencesAndATraceAtMostOneAhead)
{
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed here (scripts/deps installs it)";
    }
    const std::vector<std::string> wheel = {SAMPLES + "/wheel24.bmp"};
    const std::vector<Kill> cases = {
        {"by the board, as it is connected", wheel, Ahead::not_at_all, "KILL:0"},
        {"by the board, inside the first clear", wheel, Ahead::not_at_all, "KILL:50000"},
        {"by the board, inside the second start", wheel, Ahead::not_at_all, "KILL:" + std::to_string(START + 10)},
        {"by the board, inside a row", wheel, Ahead::not_at_all, "KILL:" + std::to_string(2 * START + 3'000)},
        {"by the board, inside the tiles",
         {"-t", "tile24.bmp"},
         Ahead::not_at_all,
         "KILL:" + std::to_string(2 * START + 5'000)},
        // The run's writes of its trace: the first line, then a sequence
        // each, the two starts first.
        {"as the trace's first line is written", wheel, Ahead::not_at_all, "", 1},
        {"as the first start is written", wheel, Ahead::not_at_all, "", 2},
        {"as the second start is written", wheel, Ahead::not_at_all, "", 3},
        {"as the first row is written", wheel, Ahead::not_at_all, "", 4},
        {"as a later row is written", wheel, Ahead::not_at_all, "", 34},
        // The pipe takes what fits of a part, cut inside a line.
        {"waiting for room for the first clear", wheel, Ahead::to_a_cut_line, "", 0, true},
        {"waiting for room for the rest of a row", {"-z", "p100.bmp"}, Ahead::to_a_cut_line, "", 0, true, 4096},
    };
    for (const Kill& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string whole = whole_trace(test.arguments);
        std::filesystem::remove(trace);
        const std::string fifo = directory.file("trace.fifo");
        std::filesystem::remove(fifo);
        std::unique_ptr<ReaderThatWaits> reader;
        ProcessOptions options;
        std::vector<std::string> run = command(test.arguments);
        if (test.into_fifo) {
            reader = std::make_unique<ReaderThatWaits>(fifo, test.pipe_size, "");
            options.interrupt_when = waits_in_poll;
            options.interrupt_signal = SIGKILL;
        } else if (test.write_call != 0) {
            run = signalled_at_call("write", test.write_call, SIGKILL, run, trace);
        }
        const ProcessResult killed = kelvo(board, run, test.into_fifo ? fifo : trace, test.signal_at, options);
        EXPECT_EQ(killed.status, 128 + SIGKILL);
        EXPECT_FALSE(killed.timed_out);
        const std::string left = test.into_fifo ? reader->read_all() : read_file(trace);
        const auto taken = load_board(board);
        ASSERT_NE(taken, nullptr);
        expect_same_board(*taken, *untraced_board(test.arguments, "KILL:" + std::to_string(accesses(*taken))));
        expect_sequences_and_at_most_the_next(left, accesses(*taken), test.arguments, whole);
        // Which of the three ends the moment gives.
        const TraceLines lines = lines_of(left);
        EXPECT_EQ(lines.cut.empty() ? access_lines(lines) > accesses(*taken) ? Ahead::by_whole_lines : Ahead::not_at_all
                                    : Ahead::to_a_cut_line,
                  test.ahead);
    }
}

struct SlowReaderCase {
    const char* what;
    std::vector<std::string> arguments;
    // The pipe's size, 0 for the system's own; in a pipe of a size of its
    // own, the test's lines come first, so that once the sequences before
    // the signal are written the room left is the reset's, and this more.
    int pipe_size;
    int room_past_reset;
    int signal_number;
    // Sent once the run waits for room (0), raised by the board at the end
    // of the sequences taken (LUMARCA_SIGNAL_AT, -1), or sent by strace as
    // this write of the trace begins, inside a sequence, which holds it.
    int write_call;
    // The accesses of the sequences the board takes before its reset, and
    // whether the reset then finds room.
    std::uint64_t taken;
    bool reset_in_trace;
};

// A FIFO whose reader does not read: the board takes no sequence whose
// lines could not be written, and the reset that ends the run goes into
// the trace where there is room for it at once, or the run says it does
// not; either way the run ends as it would untraced.
TEST_F(TraceEnds, ASlowReadersTraceHoldsWhatTheBoardTook)
{
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed here (scripts/deps installs it)";
    }
    const std::vector<std::string> small = {"-z", "p40.bmp"};
    const std::vector<std::string> wheel = {SAMPLES + "/wheel24.bmp"};
    const std::uint64_t starts = STARTS_KEEPING_THE_FRAME;
    // A row of 40 pixels takes 2,760 bytes, more than the room left after
    // the starts: none of it goes out.
    constexpr int WAITING = 0;
    constexpr int BY_THE_BOARD = -1;
    // The trace's first part of the first clear, after its first line.
    constexpr int FIRST_PART = 2;
    const std::vector<SlowReaderCase> cases = {
        {"the first clear waits, part of it written", wheel, 0, 0, SIGTERM, WAITING, 0, false},
        {"a break while the first clear waits", wheel, 0, 0, SIGINT, WAITING, 0, false},
        {"a request to end held in the first clear, which then waits", wheel, 0, 0, SIGTERM, FIRST_PART, 0, false},
        {"a break held in the first clear, which then waits", wheel, 0, 0, SIGINT, FIRST_PART, 0, false},
        {"a row waits; room for the reset", small, 4096, 0, SIGTERM, WAITING, starts, true},
        {"a row waits; no room for the reset", small, 4096, -1, SIGTERM, WAITING, starts, false},
        {"a break while a row waits; room for the reset", small, 4096, 0, SIGINT, WAITING, starts, true},
        {"a break while a row waits; no room for the reset", small, 4096, -1, SIGINT, WAITING, starts, false},
        {"a request to end between sequences; room for the reset", small, 4096, 0, SIGTERM, BY_THE_BOARD, starts, true},
        {"a request to end between sequences; no room for the reset",
         small,
         4096,
         -1,
         SIGTERM,
         BY_THE_BOARD,
         starts,
         false},
        {"a break between sequences; no room for the reset", small, 4096, -1, SIGINT, BY_THE_BOARD, starts, false},
    };
    for (const SlowReaderCase& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string signal_at = std::string(sigabbrev_np(test.signal_number)) + ":" + std::to_string(test.taken);
        const std::string whole = whole_trace(test.arguments);
        std::string first;
        if (test.pipe_size != 0) {
            // The reset's lines, as a run ended there writes them to a file.
            std::filesystem::remove(reference_trace);
            kelvo(reference_board, command(test.arguments), reference_trace, signal_at);
            const std::size_t before_reset = lines_before_access(lines_of(whole), test.taken).size();
            const std::size_t reset = read_file(reference_trace).size() - before_reset;
            const std::size_t room = reset + static_cast<std::size_t>(static_cast<long>(test.room_past_reset));
            first =
                HEADER + "#" +
                std::string(static_cast<std::size_t>(test.pipe_size) - before_reset - room - HEADER.size() - 2, '-') +
                "\n";
        }
        const std::string fifo = directory.file("trace.fifo");
        std::filesystem::remove(fifo);
        const ReaderThatWaits reader(fifo, test.pipe_size, first);
        ProcessOptions options;
        std::vector<std::string> run = command(test.arguments);
        if (test.write_call == WAITING) {
            options.interrupt_when = waits_in_poll;
            options.interrupt_signal = test.signal_number;
        } else if (test.write_call != BY_THE_BOARD) {
            run = signalled_at_call("write", test.write_call, test.signal_number, run, fifo);
        }
        const ProcessResult ended = kelvo(board, run, fifo, test.write_call == BY_THE_BOARD ? signal_at : "", options);
        const ProcessResult untraced = kelvo(plain_board, command(test.arguments), "", signal_at);
        EXPECT_FALSE(ended.timed_out);
        EXPECT_EQ(ended.out, untraced.out);
        EXPECT_EQ(ended.err, untraced.err + (test.reset_in_trace ? "" : TRACE_BEHIND));
        EXPECT_EQ(ended.status, test.signal_number == SIGINT ? 3 : 128 + test.signal_number);
        EXPECT_EQ(untraced.status, ended.status);
        const auto taken = load_board(board);
        const auto expected = load_board(plain_board);
        ASSERT_NE(taken, nullptr);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(taken->mode, BOARD_MODE_RESET);
        expect_same_board(*taken, *expected);
        const std::string left = reader.read_all();
        ASSERT_TRUE(left.starts_with(first));
        if (test.reset_in_trace) {
            expect_same_board(*replayed(left), *taken);
        } else {
            expect_sequences_and_at_most_the_next(left.substr(first.size()), test.taken, test.arguments, whole);
        }
    }
}

}  // namespace
