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
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

// A cell of one colour, as its foreground and its background.
const std::string RED = "\033[38;2;255;0;0;48;2;255;0;0m";
const std::string BLUE = "\033[38;2;0;0;255;48;2;0;0;255m";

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

// Where no board can ever appear (its folder missing, or where a link at
// its path leads), following refuses it as status does, with the same
// words and status, at once, and makes nothing.
TEST(Show, FollowingRefusesABoardThatCannotAppearAsStatusDoes)
{
    ScratchDirectory directory;
    ASSERT_EQ(symlink("none/b.board", directory.file("dangling.board").c_str()), 0);
    ASSERT_EQ(symlink("loop.board", directory.file("loop.board").c_str()), 0);
    // No reset could make it either: none is suggested.
    const std::string no_board = ": no board here: its folder is missing\n";
    const std::pair<std::string, std::string> cases[] = {
        {"none/b.board", "lumarca: none/b.board" + no_board},
        {"dangling.board", "lumarca: dangling.board" + no_board},
        {"loop.board", "lumarca: loop.board: cannot open board state file: Too many levels of symbolic links\n"},
    };
    for (const auto& [name, words] : cases) {
        SCOPED_TRACE(name);
        ProcessOptions options = on_board(directory);
        // A bound on failure only: a refusal comes at once.
        options.time_limit = seconds(20);
        const ProcessResult status = run_process({LUMARCA, "--board", name, "status"}, options);
        EXPECT_EQ(status.out, "");
        EXPECT_EQ(status.err, words);
        EXPECT_EQ(status.status, 1);
        const ProcessResult shown =
            run_process({LUMARCA, "--board", name, "show", "--format", "symbols", "--follow"}, options);
        EXPECT_FALSE(shown.timed_out) << "show --follow waited";
        EXPECT_EQ(shown.out, status.out);
        EXPECT_EQ(shown.err, status.err);
        EXPECT_EQ(shown.status, status.status);
    }
    EXPECT_FALSE(std::filesystem::exists(directory.file("none")));
    EXPECT_FALSE(std::filesystem::exists(directory.board()));
}

// A tmux server of the test's own, with one pane of 100 x 30; started
// with the settings in the file config, where one is named.
class Tmux {
public:
    explicit Tmux(const ScratchDirectory& directory, const std::string& name = "tmux", std::string config = "")
        : socket_(directory.file(name + ".socket")), config_(std::move(config))
    {
    }
    ~Tmux() { run({"kill-server"}); }
    ProcessResult run(std::vector<std::string> arguments, milliseconds time_limit = milliseconds(0)) const
    {
        arguments.insert(arguments.begin(), {"tmux", "-S", socket_});
        if (!config_.empty()) {
            arguments.insert(arguments.begin() + 3, {"-f", config_});
        }
        ProcessOptions options;
        options.time_limit = time_limit;
        return run_process(arguments, options);
    }
    std::string pane() const { return run({"capture-pane", "-p", "-t", "show"}).out; }
    bool cursor_shown() const { return run({"display", "-p", "-t", "show", "#{cursor_flag}"}).out == "1\n"; }

private:
    std::string socket_;
    std::string config_;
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
        const std::string command = "env TERM=" + term + " LC_ALL=C LUMARCA_BOARD=" + directory.board() + " " +
                                    LUMARCA +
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

// What a pane shows, a cell at a time, from capture-pane -e -N: each
// cell's character and whether a colour of its own lies behind it (its
// background, or its foreground where the cell is drawn in reverse).
struct PaneCell {
    std::string character;
    bool own_background;
};

std::vector<std::vector<PaneCell>> pane_cells(const std::string& captured)
{
    std::vector<std::vector<PaneCell>> lines(1);
    bool foreground = false;
    bool background = false;
    bool reverse = false;
    for (std::size_t at = 0; at < captured.size();) {
        if (captured[at] == '\n') {
            lines.emplace_back();
            ++at;
        } else if (captured.compare(at, 2, "\033[") == 0) {
            const std::size_t end = captured.find('m', at);
            if (end == std::string::npos) {
                ADD_FAILURE() << "an escape cut short: " << captured.substr(at);
                break;
            }
            std::vector<int> codes;
            for (std::size_t start = at + 2; start <= end;) {
                const std::size_t stop = std::min(captured.find_first_of(";:", start), end);
                codes.push_back(stop > start ? std::stoi(captured.substr(start, stop - start)) : 0);
                start = stop + 1;
            }
            for (std::size_t i = 0; i < codes.size(); ++i) {
                const int code = codes[i];
                if (code == 0) {
                    foreground = background = reverse = false;
                } else if (code == 7 || code == 27) {
                    reverse = code == 7;
                } else if (code == 38 || code == 48) {
                    (code == 38 ? foreground : background) = true;
                    i += i + 1 < codes.size() && codes[i + 1] == 2 ? 4 : 2;
                } else if (code == 39 || code == 49) {
                    (code == 39 ? foreground : background) = false;
                } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
                    foreground = true;
                } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
                    background = true;
                }
            }
            at = end + 1;
        } else {
            // One character, however many bytes UTF-8 gives it.
            std::size_t length = 1;
            while (at + length < captured.size() &&
                   (static_cast<unsigned char>(captured[at + length]) & 0xC0) == 0x80) {
                ++length;
            }
            lines.back().push_back({captured.substr(at, length), reverse ? foreground : background});
            at += length;
        }
    }
    return lines;
}

// What the pane shows, escapes and all, once lumarca show has drawn the
// board there in 64 x 20 cells of 10 x 20 pixels with the environment given.
std::string shown_in_tmux(const ScratchDirectory& directory, const Tmux& tmux, const std::string& environment)
{
    const std::string command = "env " + environment + " LUMARCA_BOARD=" + directory.board() + " " + LUMARCA +
                                " show --size 64x20; echo show-ended-$?; tmux wait-for -S ended; sleep 60";
    EXPECT_EQ(tmux.run({"new-session", "-d", "-s", "show", "-x", "100", "-y", "30", command}).status, 0);
    EXPECT_TRUE(wait_for_end(tmux)) << tmux.pane();
    EXPECT_NE(tmux.pane().find("\nshow-ended-0\n"), std::string::npos) << tmux.pane();
    return tmux.run({"capture-pane", "-p", "-e", "-N", "-t", "show"}).out;
}

// The cells of that picture, 20 rows of 64.
std::vector<std::vector<PaneCell>> picture_cells(const std::string& captured)
{
    std::vector<std::vector<PaneCell>> lines = pane_cells(captured);
    lines.resize(20);
    for (auto& line : lines) {
        EXPECT_GE(line.size(), 64u);
        line.resize(64, {" ", false});
    }
    return lines;
}

// On a terminal whose own background is light, as xterm's is by default, a
// cell of the foreground colour alone shows that background wherever its
// symbol does not reach, a light stripe between the rows of a dark board:
// every cell carries its colour behind the symbol too.
TEST(Show, EveryCellOfADarkBoardCarriesItsOwnBackground)
{
    if (!has_command("tmux")) {
        GTEST_SKIP() << "tmux is not installed here";
    }
    ScratchDirectory directory;
    ASSERT_EQ(run_kelvo(directory, {SAMPLES + "/wheel24.bmp"}).status, 0);
    const std::string config = "set -g default-terminal tmux-256color\nset -g window-style bg=white\n";
    Tmux tmux(directory, "light", directory.write("light.conf", {config.begin(), config.end()}));
    int bare = 0;
    for (const auto& line : picture_cells(shown_in_tmux(directory, tmux, ""))) {
        for (const PaneCell& cell : line) {
            bare += !cell.own_background;
        }
    }
    EXPECT_EQ(bare, 0) << "cells showing the terminal's background";
}

// A terminal that claims nothing gets no escapes, and still a picture, in
// block and shade symbols where the locale's characters are UTF-8, else in
// ASCII: the sample wheel drawn at the corner shows its disc in characters
// that none of the dark around it has, its backdrop's or the board's
// black. The disc's centre is left out, as dark in the picture as that.
TEST(Show, ADumbTerminalShowsTheWheelApartFromTheBlackAroundIt)
{
    if (!has_command("tmux")) {
        GTEST_SKIP() << "tmux is not installed here";
    }
    ScratchDirectory directory;
    ASSERT_EQ(run_kelvo(directory, {SAMPLES + "/wheel24.bmp"}).status, 0);
    for (const std::string locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        Tmux tmux(directory, "dumb-" + locale);
        const std::string captured = shown_in_tmux(directory, tmux, "TERM=dumb LC_ALL=" + locale);
        EXPECT_EQ(captured.find('\033'), std::string::npos) << captured;
        std::set<std::string> disc;
        std::set<std::string> around;
        std::set<std::string> board_black;
        const auto lines = picture_cells(captured);
        for (int row = 0; row < 20; ++row) {
            for (int column = 0; column < 64; ++column) {
                const std::string& character = lines[row][column].character;
                if (locale == "C") {
                    EXPECT_TRUE(character.size() == 1 && character[0] >= ' ' && character[0] <= '~') << character;
                } else {
                    // A space, or U+2580 to U+259F: the blocks and the shades.
                    EXPECT_TRUE(character == " " ||
                                (character.size() == 3 && character >= "\u2580" && character < "\u25A0"))
                        << character;
                }
                // How near and how far the cell's pixels lie from the disc's
                // centre, (160, 100); its radius is 90.
                const int left = column * 10;
                const int top = row * 20;
                const int near_x = std::clamp(160, left, left + 9) - 160;
                const int near_y = std::clamp(100, top, top + 19) - 100;
                const int far_x = std::max(std::abs(left - 160), std::abs(left + 9 - 160));
                const int far_y = std::max(std::abs(top - 100), std::abs(top + 19 - 100));
                const int nearest = near_x * near_x + near_y * near_y;
                if (nearest >= 30 * 30 && far_x * far_x + far_y * far_y < 88 * 88) {
                    disc.insert(character);
                } else if (nearest >= 92 * 92) {
                    around.insert(character);
                }
                if (left >= 320 || top >= 200) {
                    board_black.insert(character);
                }
            }
        }
        EXPECT_EQ(board_black, std::set<std::string>{" "});
        ASSERT_FALSE(disc.empty());
        for (const std::string& character : disc) {
            EXPECT_EQ(around.count(character), 0u) << "the disc shares '" << character << "' with the dark around it";
        }
    }
}

}  // namespace
