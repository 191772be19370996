// The break and the other ending signals at exact moments of a run: the
// board asked to raise the signal at a chosen port access
// (LUMARCA_SIGNAL_AT), or the test sending it once the program is seen to
// be blocked where the moment is. Then signals at moments spread over whole runs.
#include "board/board.hpp"
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono;

// Every channel of every pixel is non-zero, so a pixel the break cut in half
// would show a zero beside a drawn channel.
std::array<std::uint8_t, 3> color_at(int x, int y)
{
    return {static_cast<std::uint8_t>(1 + x % 255),
            static_cast<std::uint8_t>(1 + y % 255),
            static_cast<std::uint8_t>(1 + (x + y) % 255)};
}

std::vector<std::array<std::uint8_t, 4>> gentle_palette()
{
    std::vector<std::array<std::uint8_t, 4>> palette;
    for (int i = 0; i < 256; ++i) {
        palette.push_back({static_cast<std::uint8_t>(1 + i / 2),
                           static_cast<std::uint8_t>(1 + i / 3),
                           static_cast<std::uint8_t>(1 + i / 4),
                           0});
    }
    return palette;
}

BmpImage picture(int width, int height, std::uint16_t bit_count)
{
    BmpImage image{.width = width, .height = height, .bit_count = bit_count};
    if (bit_count == 8) {
        image.palette = gentle_palette();
    }
    for (int file_row = 0; file_row < height; ++file_row) {
        const int y = height - 1 - file_row;
        std::vector<std::uint8_t> row;
        for (int x = 0; x < width; ++x) {
            if (bit_count == 8) {
                row.push_back(static_cast<std::uint8_t>(x + y));
            } else {
                const auto color = color_at(x, y);
                row.insert(row.end(), {color[2], color[1], color[0]});
            }
        }
        image.rows.push_back(row);
    }
    return image;
}

std::array<std::uint8_t, 3> expected_color(const BmpImage& image, int x, int y)
{
    if (image.bit_count != 8) {
        return color_at(x, y);
    }
    const auto& entry = image.palette[static_cast<std::size_t>((x + y) & 0xFF)];
    return {entry[2], entry[1], entry[0]};
}

// The board as an earlier picture left it: every pixel grey, so that a
// clear shows, and a frame left alone too.
std::unique_ptr<BoardState> earlier_board()
{
    auto board = std::make_unique<BoardState>();
    power_on(*board);
    std::memset(board->frame, 0x55, sizeof board->frame);
    board->mode = BOARD_MODE_START;
    return board;
}

void write_board(const std::string& path, const BoardState& board)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&board);
    ScratchDirectory::write_file(path, std::vector<std::uint8_t>(bytes, bytes + sizeof board));
}

// What a reset after board leaves: the registers and mode 0 written, the
// text display started, the frame as it was.
BoardState after_reset(BoardState board)
{
    for (const BoardRegister& entry : BOARD_REGISTER_TABLE) {
        board.registers[entry.index] = entry.value;
        board.register_index = entry.index;
    }
    board.mode = BOARD_MODE_RESET;
    board.text_display_on = 1;
    board.byte_writes += SETUP_BYTE_WRITES;
    return board;
}

// Accesses of one start of the board, and of one row of 640 plain pixels.
constexpr std::uint64_t START = SETUP_BYTE_WRITES + CLEAR_WORD_WRITES;
constexpr std::uint64_t PLAIN_ROW = 640 * 5;

enum class Moment {
    at_access,          // the board raises the signal at the end of the sequence of access `access`
    reading_file,       // the program is blocked reading its picture, before any access
    waiting_for_board,  // the program waits for a board this test holds
};

struct Case {
    std::string name;
    std::vector<std::string> arguments;
    Moment moment;
    std::uint64_t access;
    int signal_number = SIGINT;
    // What the run writes to the error stream before the break; its status
    // when it ends otherwise than by the signal.
    std::string err_before = CLEAR_SCREEN;
    int status = 3;  // the break's
    bool board_missing = false;
    // The run ends with a reset of its own before the signal is acted on:
    // the signal then changes nothing.
    bool reset_already = false;
};

struct Outcome {
    ProcessResult result;
    std::unique_ptr<BoardState> board;
};

class Moments : public testing::Test {
protected:
    Moments()
    {
        directory.write("p24.bmp", encode_bmp(direct));
        directory.write("p8.bmp", encode_bmp(picture(640, 400, 8)));
        directory.write("tile8.bmp", encode_bmp(picture(64, 64, 8)));
        // A hundred and a half rows: the cut shows in the 101st.
        std::vector<std::uint8_t> cut = encode_bmp(direct);
        cut.resize(54 + 100 * 1920 + 960);
        directory.write("cut24.bmp", cut);
        mkfifo(directory.file("slow.bmp").c_str(), 0600);
    }

    void start_board(const Case& test)
    {
        std::filesystem::remove(directory.board());
        if (!test.board_missing) {
            write_board(directory.board(), *earlier_board());
        }
    }

    Outcome run(const Case& test, int signal_number)
    {
        start_board(test);
        ProcessOptions options = on_board(directory);
        options.time_limit = milliseconds(60'000);
        FifoWriter writer(directory.file("slow.bmp"));
        std::unique_ptr<HeldBoard> held;
        switch (test.moment) {
        case Moment::at_access:
            options.environment.emplace_back("LUMARCA_SIGNAL_AT",
                                             name_of(signal_number) + ":" + std::to_string(test.access));
            break;
        case Moment::reading_file:
            // Once the program has opened the fifo and cleared the screen,
            // it is blocked reading headers that never come.
            options.interrupt_after = CLEAR_SCREEN;
            options.interrupt_when = [&](pid_t) { return writer.reader_arrived(); };
            options.interrupt_signal = signal_number;
            break;
        case Moment::waiting_for_board:
            held = std::make_unique<HeldBoard>(directory.board());
            // Told it waits, and seen waiting for the lock.
            options.interrupt_after = waiting_notice(BOARD_PREFIX, directory.board(), getpid());
            options.interrupt_when = waits_for_lock;
            options.interrupt_signal = signal_number;
            break;
        }
        std::vector<std::string> command{KELVO};
        command.insert(command.end(), test.arguments.begin(), test.arguments.end());
        Outcome outcome{run_process(command, options), nullptr};
        if (held != nullptr) {
            EXPECT_TRUE(held->untouched());
            held.reset();
        }
        EXPECT_FALSE(outcome.result.timed_out);
        outcome.board = load_board(directory.board());
        return outcome;
    }

    static std::string name_of(int signal_number)
    {
        switch (signal_number) {
        case SIGINT:
            return "INT";
        case SIGTERM:
            return "TERM";
        case SIGHUP:
            return "HUP";
        case SIGQUIT:
            return "QUIT";
        case SIGKILL:
            return "KILL";
        }
        ADD_FAILURE() << "no name for signal " << signal_number;
        return "";
    }

    // The board as the same run leaves it when it is stopped at the same
    // moment by what no program can catch: every whole sequence up to
    // then, and nothing of the signal's own doing.
    std::unique_ptr<BoardState> stopped_there(const Case& test)
    {
        if (test.moment != Moment::at_access) {
            if (test.board_missing) {
                auto board = std::make_unique<BoardState>();
                power_on(*board);
                return board;
            }
            return test.moment == Moment::waiting_for_board ? nullptr : earlier_board();
        }
        Outcome stopped = run(test, SIGKILL);
        EXPECT_EQ(stopped.result.status, 128 + SIGKILL) << "the run ended before access " << test.access;
        return std::move(stopped.board);
    }

    ScratchDirectory directory;
    const BmpImage direct = picture(640, 400, 24);
};

std::vector<Case> moments()
{
    const std::string read_error = fatal("Read error (body ERROR or EOF)");
    std::vector<Case> cases = {
        {"before the board is started", {"slow.bmp"}, Moment::reading_file, 0},
        {"as the board is first made", {"p24.bmp"}, Moment::at_access, 0, SIGINT, CLEAR_SCREEN, 3, true},
        {"as the board is connected", {"p24.bmp"}, Moment::at_access, 0},
        {"inside the first clear", {"p24.bmp"}, Moment::at_access, 50'000},
        {"inside the colour-table read", {"p8.bmp"}, Moment::at_access, START},
        {"inside a plain row", {"p24.bmp"}, Moment::at_access, 2 * START + 10 * PLAIN_ROW + 17},
        {"inside a blended tile row", {"-t", "tile8.bmp"}, Moment::at_access, 2 * START + 5'000},
        {"inside the palette chart", {"-m", "p8.bmp"}, Moment::at_access, 2 * START + 400 * PLAIN_ROW + 1'000},
        {"during the final reset",
         {"cut24.bmp"},
         Moment::at_access,
         2 * START + 100 * PLAIN_ROW + 5,
         SIGINT,
         CLEAR_SCREEN + read_error,
         2,
         false,
         true},
        {"while waiting for a board another run holds", {"p24.bmp"}, Moment::waiting_for_board, 0},
    };
    // The other ending signals end the run as the break does, without its
    // message, and then by the signal itself.
    for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
        for (const char* name : {"before the board is started",
                                 "inside a plain row",
                                 "while waiting for a board another run holds",
                                 "during the final reset"}) {
            Case test = *std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; });
            test.signal_number = signal_number;
            if (!test.reset_already) {
                test.status = 128 + signal_number;
            }
            cases.push_back(test);
        }
    }
    return cases;
}

TEST_F(Moments, EveryEndingSignalAtEveryMomentEndsTheRunWithTheBoardWhole)
{
    for (const Case& test : moments()) {
        SCOPED_TRACE(testing::Message() << test.name << ", signal " << test.signal_number);
        const std::unique_ptr<BoardState> stopped = stopped_there(test);
        const Outcome signalled = run(test, test.signal_number);
        const bool break_message = test.signal_number == SIGINT && !test.reset_already;
        const std::string waited =
            test.moment == Moment::waiting_for_board ? waiting_notice(BOARD_PREFIX, directory.board(), getpid()) : "";
        EXPECT_EQ(signalled.result.err, test.err_before + waited + (break_message ? BREAK_TEXT : ""));
        EXPECT_EQ(signalled.result.status, test.status);
        ASSERT_NE(signalled.board, nullptr);
        if (test.moment == Moment::waiting_for_board) {
            continue;  // the held board was found untouched
        }
        ASSERT_NE(stopped, nullptr);
        EXPECT_EQ(signalled.board->mode, BOARD_MODE_RESET);
        expect_same_board(*signalled.board, test.reset_already ? *stopped : after_reset(*stopped));
    }
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        EXPECT_EQ(entry.path().string().find(".new-"), std::string::npos) << entry.path();
    }
}

// The stops the comparison above rests on are where they are meant to be:
// the signal due inside a row is acted on once that row is whole.
TEST_F(Moments, ASignalDueInsideARowWaitsForTheRowToBeWhole)
{
    const Case test{"inside a plain row", {"p24.bmp"}, Moment::at_access, 2 * START + 10 * PLAIN_ROW + 17};
    const std::unique_ptr<BoardState> stopped = stopped_there(test);
    ASSERT_NE(stopped, nullptr);
    constexpr int ROWS = 11;  // ten rows and the one the access is in
    EXPECT_EQ(stopped->byte_writes, 2 * SETUP_BYTE_WRITES + ROWS * 640 * 3);
    EXPECT_EQ(stopped->word_writes, 2 * CLEAR_WORD_WRITES + ROWS * 640 * 2);
    EXPECT_EQ(stopped->byte_reads, 0u);
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            // Bottom-up: the rows drawn first are the lowest.
            const std::array<std::uint8_t, 3> want =
                y >= 400 - ROWS ? expected_color(direct, x, y) : std::array<std::uint8_t, 3>{0, 0, 0};
            ASSERT_TRUE(std::equal(want.begin(), want.end(), frame_bytes(*stopped) + (y * 640 + x) * 3))
                << x << ", " << y;
        }
    }
}

// A paced board sleeps out its pace (rather than spin on a core), and a
// signal that comes meanwhile ends the run at once: the reset that ends
// it is never paced, however slow the pace (here a second an access).
TEST_F(Moments, ASignalEndsAPacedRunAtOnceWithTheBoardReset)
{
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        Case test{};
        start_board(test);
        ProcessOptions options = on_board(directory);
        options.environment.emplace_back("LUMARCA_ACCESS_NS", "1000000000");
        // Seen asleep in the pace of the screen's set-up.
        options.interrupt_after = CLEAR_SCREEN;
        options.interrupt_when = in_clock_nanosleep;
        options.interrupt_signal = signal_number;
        // A bound on failure only: the signal ends the run at once.
        options.time_limit = milliseconds(30'000);
        const ProcessResult result = run_process({KELVO, "p24.bmp"}, options);
        EXPECT_TRUE(result.interrupted) << "never seen asleep";
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.err, CLEAR_SCREEN + (signal_number == SIGINT ? BREAK_TEXT : ""));
        EXPECT_EQ(result.status, signal_number == SIGINT ? 3 : 128 + signal_number);
        const auto after = load_board(directory.board());
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->mode, BOARD_MODE_RESET);
    }
}

TEST_F(Moments, ABreakIgnoredByTheParentStaysIgnored)
{
    Case test{"inside a plain row", {"p24.bmp"}, Moment::at_access, 2 * START + 10 * PLAIN_ROW + 17};
    start_board(test);
    ASSERT_EQ(run_kelvo(directory, {"p24.bmp"}).status, 0);
    const auto whole_run = load_board(directory.board());
    start_board(test);
    ProcessOptions options = on_board(directory);
    options.environment.emplace_back("LUMARCA_SIGNAL_AT", "INT:" + std::to_string(test.access));
    options.interrupt_ignored = true;
    const ProcessResult result = run_process({KELVO, "p24.bmp"}, options);
    EXPECT_EQ(result.err, CLEAR_SCREEN);
    EXPECT_EQ(result.status, 0);
    expect_same_board(*load_board(directory.board()), *whole_run);
}

TEST_F(Moments, ASignalAskedForInAnotherFormIsRefused)
{
    for (const char* value : {"INT", "INT:", "INT:12x", "WINCH:5", ":5", "INT:-1", "INT:99999999999999999999"}) {
        SCOPED_TRACE(value);
        write_board(directory.board(), *earlier_board());
        ProcessOptions options = on_board(directory);
        options.environment.emplace_back("LUMARCA_SIGNAL_AT", value);
        const ProcessResult result = run_process({KELVO, "p24.bmp"}, options);
        EXPECT_EQ(result.err,
                  CLEAR_SCREEN + BOARD_PREFIX +
                      "LUMARCA_SIGNAL_AT: expected a signal and a count of port "
                      "accesses, such as INT:1000\n");
        EXPECT_EQ(result.status, 2);
        expect_same_board(*load_board(directory.board()), *earlier_board());
    }
}

// The number of drawn pixels; fails on a pixel that is neither black nor
// the picture's own.
int drawn_pixels(const BoardState& board, const BmpImage& image, int scale)
{
    int drawn = 0;
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::uint8_t* pixel = frame_bytes(board) + (y * 640 + x) * 3;
            if (pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0) {
                continue;
            }
            const auto color = expected_color(image, x / scale, y / scale);
            if (!std::equal(color.begin(), color.end(), pixel)) {
                ADD_FAILURE() << "pixel " << x << ", " << y << " is " << int(pixel[0]) << " " << int(pixel[1]) << " "
                              << int(pixel[2]);
                return -1;
            }
            ++drawn;
        }
    }
    return drawn;
}

// The port accesses a run makes, as its trace counts them.
long accesses_of(const std::vector<std::string>& command, ProcessOptions options, const ScratchDirectory& directory)
{
    const std::string trace = directory.file("count.trace");
    std::filesystem::remove(trace);
    options.environment.emplace_back("LUMARCA_TRACE", trace);
    EXPECT_EQ(run_process(command, options).status, 0);
    std::istringstream lines(read_file(trace));
    long accesses = 0;
    for (std::string line; std::getline(lines, line);) {
        accesses += line.rfind("out", 0) == 0 || line.rfind("inb", 0) == 0;
    }
    std::filesystem::remove(trace);
    return accesses;
}

// Signals at many moments of three kinds of run, spread by a fixed seed
// over the accesses each makes, so that every run is hit and a failure
// comes back with its moment: the signal is due inside a sequence, held,
// and raised once the sequence is whole, as one from outside is. A reset
// is ended as each of its calls that change a file begins.
TEST_F(Moments, SignalsAtSpreadMomentsAlwaysEndTheRunWithTheBoardWhole)
{
    struct Variant {
        std::vector<std::string> command;
        int scale;  // screen pixels per picture pixel across; 0 for the reset
    };
    // Tiles blend with port reads, the listing writes both streams, doubled
    // squares write four pixels per sample; a reset rewrites the board.
    const BmpImage indexed = picture(640, 400, 8);
    const std::vector<Variant> variants = {{{KELVO, "-ty", "p24.bmp"}, 1},
                                           {{KELVO, "-i", "p8.bmp"}, 1},
                                           {{KELVO, "-zb", "p24.bmp"}, 2},
                                           {{LUMARCA, "reset"}, 0}};
    std::string listing_escapes;
    for (int i = 0; i < 256; ++i) {
        listing_escapes += "\033[43m\033[36m\033[32m\033[31m\033[37m\033[m";
    }
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed here (scripts/deps installs it)";
    }
    std::mt19937 random(20261220);
    int resets_ended = 0;
    for (const Variant& variant : variants) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            // The moments of this variant and signal: a port access, or the
            // reset's call and which of them, each in turn until the
            // reset makes no more of it.
            std::vector<std::pair<std::string, long>> moments;
            if (variant.scale != 0) {
                auto board = std::make_unique<BoardState>();
                power_on(*board);
                write_board(directory.board(), *board);
                const long accesses = accesses_of(variant.command, on_board(directory), directory);
                ASSERT_GT(accesses, 1000);
                for (int i = 0; i < 10; ++i) {
                    moments.emplace_back("", std::uniform_int_distribution<long>(1, accesses - 1)(random));
                }
            } else {
                for (const char* call : FILE_CHANGING_CALLS) {
                    moments.emplace_back(call, 1);
                }
            }
            for (std::size_t i = 0; i < moments.size(); ++i) {
                const auto [call, moment] = moments[i];
                SCOPED_TRACE(testing::Message()
                             << variant.command[1] << ", signal " << signal_number << ", at " << call << " " << moment);
                auto board = std::make_unique<BoardState>();
                power_on(*board);
                write_board(directory.board(), *board);
                ProcessOptions options = on_board(directory);
                std::vector<std::string> command = variant.command;
                if (call.empty()) {
                    options.environment.emplace_back("LUMARCA_SIGNAL_AT",
                                                     name_of(signal_number) + ":" + std::to_string(moment));
                } else {
                    command = signalled_at_call(call, static_cast<int>(moment), signal_number, variant.command);
                }
                const ProcessResult result = run_process(command, options);
                const auto after = load_board(directory.board());
                ASSERT_NE(after, nullptr);
                if (variant.scale == 0) {
                    // The board loaded whole; then the same call's next
                    // invocation, until the reset makes no more of it.
                    ASSERT_TRUE(result.status == 128 + signal_number || result.status == 0) << result.err;
                    if (result.status != 0) {
                        ++resets_ended;
                        moments.emplace_back(call, moment + 1);
                    }
                    continue;
                }
                ASSERT_EQ(result.status, signal_number == SIGINT ? 3 : 128 + signal_number);
                // The screen clearing, whole colour escapes of the listing, the break.
                const std::string ending = signal_number == SIGINT ? BREAK_TEXT : "";
                ASSERT_GE(result.err.size(), CLEAR_SCREEN.size() + ending.size());
                ASSERT_EQ(result.err.substr(0, CLEAR_SCREEN.size()), CLEAR_SCREEN);
                ASSERT_EQ(result.err.substr(result.err.size() - ending.size()), ending);
                const std::string err =
                    result.err.substr(CLEAR_SCREEN.size(), result.err.size() - ending.size() - CLEAR_SCREEN.size());
                ASSERT_EQ(listing_escapes.substr(0, err.size()), err);
                if (variant.command[1] != "-i") {
                    ASSERT_EQ(err, "");
                }
                EXPECT_EQ(after->mode, BOARD_MODE_RESET);
                EXPECT_EQ(after->registers[0x1E], 0x8C);
                const int drawn =
                    drawn_pixels(*after, variant.command[2] == "p8.bmp" ? indexed : direct, variant.scale);
                ASSERT_GE(drawn, 0);
                // Each picture row is drawn whole, or not at all.
                EXPECT_EQ(drawn % (640 * variant.scale), 0);
            }
        }
    }
    // Its write, its lock and its rename, for each of the three signals.
    EXPECT_GE(resets_ended, 3 * 3);
}

}  // namespace
