// lumarca show: the board in the terminal, through a pipe and under tmux.
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "tools/bmp_writer.hpp"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

const std::string RED = "\033[38;2;255;0;0m";
const std::string BLUE = "\033[38;2;0;0;255m";

// The board holding its left half pure red and its right half pure blue.
void draw_halves(const ScratchDirectory& directory)
{
    BmpImage image{.width = 640, .height = 400};
    std::vector<std::uint8_t> row;
    for (int x = 0; x < 640; ++x) {
        row.insert(row.end(),
                   {static_cast<std::uint8_t>(x < 320 ? 0 : 255), 0, static_cast<std::uint8_t>(x < 320 ? 255 : 0)});
    }
    image.rows.assign(400, row);
    directory.write("halves.bmp", encode_bmp(image));
    ASSERT_EQ(run_kelvo(directory, {"halves.bmp"}).status, 0);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(Show, SymbolsThroughAPipeInTrueColour)
{
    ScratchDirectory directory;
    draw_halves(directory);
    const ProcessResult shown = run_lumarca(directory, {"show", "--format", "symbols", "--size", "40x10"});
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(shown.status, 0);
    const std::vector<std::string> lines = lines_of(shown.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), 10u);
    for (const std::string& line : lines) {
        // Each line begins in red and ends in blue, and holds nothing else.
        const std::size_t red = line.find(RED);
        const std::size_t blue = line.find(BLUE);
        ASSERT_NE(red, std::string::npos) << line;
        ASSERT_NE(blue, std::string::npos) << line;
        EXPECT_LT(red, blue);
        EXPECT_EQ(line.find("\033[38;2;", blue + 1), std::string::npos) << "a third colour: " << line;
    }
    // Into a pipe, auto means these same symbols.
    EXPECT_EQ(run_lumarca(directory, {"show", "--size=40x10"}).out, shown.out);
}

TEST(Show, SixelsAreOneSixelSequence)
{
    ScratchDirectory directory;
    draw_halves(directory);
    const ProcessResult shown = run_lumarca(directory, {"show", "--format=sixels", "--size", "40x10"});
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(shown.status, 0);
    ASSERT_GT(shown.out.size(), 4u);
    EXPECT_EQ(shown.out.rfind("\033P", 0), 0u);
    EXPECT_NE(shown.out.find('q'), std::string::npos);
    EXPECT_EQ(shown.out.substr(shown.out.size() - 3), "\033\\\n");
    EXPECT_EQ(shown.out.find("\033P", 1), std::string::npos);
    EXPECT_EQ(shown.out.find("\033\\"), shown.out.size() - 3);
}

TEST(Show, FollowingEndsOnceTheBoardHasBeenStill)
{
    ScratchDirectory directory;
    draw_halves(directory);
    ProcessOptions options = on_board(directory);
    options.time_limit = seconds(20);
    const ProcessResult shown =
        run_process({LUMARCA, "show", "--format", "symbols", "--size", "20x5", "--follow=0.3"}, options);
    EXPECT_FALSE(shown.timed_out);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    // Into a pipe: the one frame of a still board, and no cursor control.
    const ProcessResult once = run_process({LUMARCA, "show", "--format", "symbols", "--size", "20x5"}, options);
    EXPECT_EQ(once.status, 0);
    EXPECT_EQ(shown.out, once.out);
    EXPECT_EQ(shown.out.find("\033[?25"), std::string::npos);
}

// What show writes to a pseudo-terminal whose entry, xterm-256color, has
// no picture sequences of its own.
std::string shown_on_terminal(const ScratchDirectory& directory, const std::string& format)
{
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    EXPECT_EQ(grantpt(terminal), 0);
    EXPECT_EQ(unlockpt(terminal), 0);
    const std::string terminal_name = ptsname(terminal);
    // Held open by the test, the terminal's far side stays open until the
    // run is over; closed then, reading ends once all it wrote is read.
    const int far_side = open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(far_side, 0);
    // Read all along, or a full terminal would hold the writer.
    std::string seen;
    std::thread reading([&] {
        char buffer[65536];
        for (ssize_t got = 0; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
            seen.append(buffer, static_cast<std::size_t>(got));
        }
    });
    ProcessOptions options = on_board(directory);
    options.environment.emplace_back("TERM", "xterm-256color");
    options.time_limit = seconds(20);
    const ProcessResult result = run_process(
        {"sh", "-c", "exec \"$0\" show --format \"$1\" --size 40x10 >\"$2\"", LUMARCA, format, terminal_name}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    close(far_side);
    reading.join();
    close(terminal);
    return seen;
}

TEST(Show, AFormatAskedForIsDrawnOnATerminalThatDoesNotAnnounceIt)
{
    ScratchDirectory directory;
    draw_halves(directory);
    const std::vector<std::pair<std::string, std::string>> formats = {
        {"sixels", "\033P"}, {"kitty", "\033_G"}, {"iterm", "\033]1337;File="}};
    for (const auto& [format, introducer] : formats) {
        SCOPED_TRACE(format);
        const std::string seen = shown_on_terminal(directory, format);
        EXPECT_NE(seen.find(introducer), std::string::npos) << seen.substr(0, 80);
    }
}

TEST(Show, FollowingWaitsForABoardToAppear)
{
    ScratchDirectory directory;
    ProcessOptions options = on_board(directory);
    options.time_limit = seconds(20);
    // Seen waiting between its looks, with no board made, it is given one.
    options.interrupt_when = waits_in_poll;
    bool board_made = true;
    options.at_moment = [&] {
        board_made = std::filesystem::exists(directory.board());
        draw_halves(directory);
    };
    const ProcessResult shown =
        run_process({LUMARCA, "show", "--format", "symbols", "--size", "20x5", "--follow=0.3"}, options);
    EXPECT_TRUE(shown.interrupted) << "show was never seen waiting";
    EXPECT_FALSE(board_made) << "show made a board";
    EXPECT_EQ(shown.err, "lumarca: " + directory.board() + ": no board here yet; waiting for one to appear\n");
    EXPECT_EQ(shown.status, 0);
    // Whatever it saw of the drawing, it ends on the board as drawn.
    const ProcessResult once =
        run_process({LUMARCA, "show", "--format", "symbols", "--size", "20x5"}, on_board(directory));
    ASSERT_FALSE(once.out.empty());
    ASSERT_GE(shown.out.size(), once.out.size());
    EXPECT_EQ(shown.out.substr(shown.out.size() - once.out.size()), once.out);
}

// A tmux server of the test's own, with one pane of 100 x 30.
class Tmux {
public:
    explicit Tmux(const ScratchDirectory& directory, const std::string& name = "tmux")
        : socket_(directory.file(name + ".socket"))
    {
    }
    ~Tmux() { run({"kill-server"}); }
    ProcessResult run(std::vector<std::string> arguments, milliseconds time_limit = milliseconds(0)) const
    {
        arguments.insert(arguments.begin(), {"tmux", "-S", socket_});
        ProcessOptions options;
        options.time_limit = time_limit;
        return run_process(arguments, options);
    }
    std::string pane() const { return run({"capture-pane", "-p", "-t", "show"}).out; }
    bool cursor_shown() const { return run({"display", "-p", "-t", "show", "#{cursor_flag}"}).out == "1\n"; }

private:
    std::string socket_;
};

int image_lines(const std::string& pane)
{
    int count = 0;
    for (const std::string& line : lines_of(pane)) {
        count += line.find("\u2588") != std::string::npos;
    }
    return count;
}

TEST(Show, FollowsAPacedDrawInTmuxUntilQ)
{
    if (run_process({"sh", "-c", "command -v tmux"}).status != 0) {
        GTEST_SKIP() << "tmux is not installed here";
    }
    ScratchDirectory directory;
    draw_halves(directory);
    Tmux tmux(directory);
    const std::string command =
        "env LUMARCA_BOARD=" + directory.board() + " " + LUMARCA + " show --follow; echo show-ended-$?; sleep 60";
    ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "show", "-x", "100", "-y", "30", command}).status, 0);
    const auto deadline = steady_clock::now() + seconds(20);
    while (image_lines(tmux.pane()) < 29 && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    // The whole height of the pane but the prompt's line.
    EXPECT_EQ(image_lines(tmux.pane()), 29);
    EXPECT_FALSE(tmux.cursor_shown());

    // A paced draw over the halves changes what the pane shows while it runs.
    const std::string before = tmux.pane();
    ProcessOptions paced = on_board(directory);
    paced.environment.emplace_back("LUMARCA_ACCESS_NS", "1000");
    std::thread drawing([&] { EXPECT_EQ(run_process({KELVO, "-c", SAMPLES + "/wheel24.bmp"}, paced).status, 0); });
    std::string during = before;
    while (during == before && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(50));
        during = tmux.pane();
    }
    drawing.join();
    EXPECT_NE(during, before) << "the pane did not follow the draw";

    ASSERT_EQ(tmux.run({"send-keys", "-t", "show", "q"}).status, 0);
    std::string pane;
    while (pane.find("show-ended-") == std::string::npos && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(50));
        pane = tmux.pane();
    }
    EXPECT_NE(pane.find("show-ended-0"), std::string::npos) << pane;
    EXPECT_TRUE(tmux.cursor_shown());
}

// Waits until the pane's command signals tmux's channel "ended" (tmux
// wait-for -S), which it does once lumarca is done; killed after 20
// seconds, a bound on failure only.
bool wait_for_end(const Tmux& tmux) { return tmux.run({"wait-for", "ended"}, milliseconds(20'000)).status == 0; }

// A watcher in the background of an interactive shell leaves the
// terminal's modes alone, as less and top do: changing them would stop it
// (SIGTTOU), and it would show nothing.
TEST(Show, AWatcherInTheBackgroundOfItsTerminalIsNotStopped)
{
    if (!has_command("tmux") || !has_command("bash")) {
        GTEST_SKIP() << "tmux and bash are not installed here";
    }
    ScratchDirectory directory;
    draw_halves(directory);
    Tmux tmux(directory);
    const std::string shell = "env LUMARCA_BOARD=" + directory.board() + " PS1='$ ' bash --norc --noprofile -i";
    ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "show", "-x", "100", "-y", "30", shell}).status, 0);
    ASSERT_EQ(tmux.run({"send-keys",
                        "-t",
                        "show",
                        "(" + LUMARCA + " show --follow=1; echo show-ended-$?; tmux wait-for -S ended) &",
                        "Enter"})
                  .status,
              0);
    ASSERT_TRUE(wait_for_end(tmux)) << tmux.pane();
    EXPECT_NE(tmux.pane().find("show-ended-0"), std::string::npos) << tmux.pane();
}

// A terminal that claims nothing gets plain characters; inside tmux, auto
// picks what tmux passes whatever the terminal outside it draws.
TEST(Show, AutoDrawsWhatTheTerminalAndTheMultiplexerTake)
{
    if (!has_command("tmux")) {
        GTEST_SKIP() << "tmux is not installed here";
    }
    ScratchDirectory directory;
    draw_halves(directory);
    for (const std::string term : {"dumb", "xterm-kitty"}) {
        SCOPED_TRACE(term);
        // A server of its own for each: one killed may still be ending.
        Tmux tmux(directory, term);
        const std::string command = "env TERM=" + term + " LUMARCA_BOARD=" + directory.board() + " " + LUMARCA +
                                    " show --size 40x10; echo show-ended-$?; tmux wait-for -S ended; sleep 60";
        ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "show", "-x", "100", "-y", "30", command}).status, 0);
        ASSERT_TRUE(wait_for_end(tmux)) << tmux.pane();
        ASSERT_NE(tmux.pane().find("show-ended-0"), std::string::npos) << tmux.pane();
        const std::string with_escapes = tmux.run({"capture-pane", "-p", "-e", "-t", "show"}).out;
        if (term == "dumb") {
            EXPECT_EQ(with_escapes.find('\033'), std::string::npos) << with_escapes;
            EXPECT_TRUE(std::all_of(with_escapes.begin(), with_escapes.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x80;
            })) << with_escapes;
        } else {
            EXPECT_EQ(image_lines(tmux.pane()), 10);
        }
    }
}

}  // namespace
