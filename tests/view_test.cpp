// lumarca view under Xvfb: the window shows what lumarca snapshot shows.
#include "support/files.hpp"
#include "support/png_frame.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
// After gtest: Xlib's macros would clash with its names.
#include "support/x_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

// The window's pixels as red, green, blue bytes.
std::vector<std::uint8_t> screenshot(Display* display, Window window, int width, int height)
{
    XImage* image = XGetImage(
        display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<std::uint8_t> pixels;
    if (image == nullptr) {
        return pixels;
    }
    // Xvfb's 24-bit visual: 32 bits a pixel, red in bits 16 to 23.
    if (image->bits_per_pixel != 32 || image->red_mask != 0xFF0000 || image->blue_mask != 0xFF) {
        ADD_FAILURE() << "unexpected visual: " << image->bits_per_pixel << " bits";
        XDestroyImage(image);
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(width * height * 3));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
        for (int x = 0; x < width; ++x) {
            pixels.insert(pixels.end(),
                          {static_cast<std::uint8_t>(row[x] >> 16),
                           static_cast<std::uint8_t>(row[x] >> 8),
                           static_cast<std::uint8_t>(row[x])});
        }
    }
    XDestroyImage(image);
    return pixels;
}

TEST(View, TheWindowShowsTheBoardLive)
{
    ScratchDirectory directory;
    VirtualDisplay server;
    if (server.display() == nullptr) {
        GTEST_SKIP() << "Xvfb is not installed here";
    }
    Display* display = server.display();
    const std::string& display_name = server.name();

    // SDL's system libraries (D-Bus, the GL drivers it loads) keep memory
    // to the end of the process, which the leak checker of a sanitizer
    // build would turn into a failed exit.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"DISPLAY", display_name}, {"LUMARCA_BOARD", directory.board()}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    Background viewer({LUMARCA, "view", "--scale", "2"}, env);
    const std::string prefix = "lumarca";
    std::string title;
    // Waits until the window's title is want, looking again at every change
    // the server tells of; the title then.
    auto wait_title = [&](const std::string& want, steady_clock::time_point deadline) {
        while (find_window(display, prefix, title) == 0 || title != want) {
            if (!wait_for_x_change(display, deadline)) {
                break;
            }
        }
        return title;
    };
    auto deadline = steady_clock::now() + seconds(20);
    // No board yet: the window waits for one, and says so.
    EXPECT_EQ(wait_title("lumarca: no board - " + directory.board(), deadline),
              "lumarca: no board - " + directory.board())
        << "no window appeared";
    EXPECT_FALSE(std::filesystem::exists(directory.board())) << "the window made a board";

    // Waits until the window shows the board's frame at scale 2, where each
    // board pixel is a square of four.
    auto shows_board = [&](steady_clock::time_point deadline) {
        if (run_lumarca(directory, {"snapshot", directory.file("board.png")}).status != 0) {
            return false;
        }
        const std::vector<std::uint8_t> frame = read_png_frame(directory.file("board.png"));
        std::vector<std::uint8_t> expected;
        for (int y = 0; y < 800; ++y) {
            for (int x = 0; x < 1280; ++x) {
                const auto at = static_cast<long>((y / 2 * 640 + x / 2) * 3);
                expected.insert(expected.end(), frame.begin() + at, frame.begin() + at + 3);
            }
        }
        std::vector<std::uint8_t> shown;
        while (shown != expected && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(50));
            std::string ignored;
            if (const Window window = find_window(display, prefix, ignored); window != 0) {
                shown = screenshot(display, window, 1280, 800);
            }
        }
        return shown == expected;
    };

    ASSERT_EQ(run_kelvo(directory, {"-c", SAMPLES + "/wheel24.bmp"}).status, 0);
    EXPECT_TRUE(shows_board(deadline)) << "the window does not show the board";
    EXPECT_EQ(wait_title("lumarca: mode 1 - " + directory.board(), deadline), "lumarca: mode 1 - " + directory.board());

    // The board taken away, cut short, then made anew by the next run.
    deadline = steady_clock::now() + seconds(20);
    ASSERT_EQ(truncate(directory.board().c_str(), 1000), 0);
    EXPECT_EQ(wait_title("lumarca: no board - " + directory.board(), deadline),
              "lumarca: no board - " + directory.board());
    ASSERT_EQ(unlink(directory.board().c_str()), 0);
    ASSERT_EQ(run_kelvo(directory, {"-t", SAMPLES + "/ramp8.bmp"}).status, 0);
    EXPECT_TRUE(shows_board(deadline)) << "the window does not show the new board";
    EXPECT_EQ(wait_title("lumarca: mode 1 - " + directory.board(), deadline), "lumarca: mode 1 - " + directory.board());

    std::string ignored;
    const Window window = find_window(display, prefix, ignored);
    ASSERT_NE(window, 0u);
    press_key(display, window, XK_q);
    EXPECT_EQ(viewer.wait_end(seconds(20)), 0) << "q did not close the window";

    // A request to end ends the viewer by that signal, as it ends kelvo.
    Background ended({LUMARCA, "view"}, env);
    deadline = steady_clock::now() + seconds(20);
    EXPECT_EQ(wait_title("lumarca: mode 1 - " + directory.board(), deadline), "lumarca: mode 1 - " + directory.board());
    ended.send(SIGTERM);
    EXPECT_EQ(ended.wait_end(seconds(20)), 128 + SIGTERM);
}

// With a display to open a window on, a board that can never appear (its
// folder missing, or where a link at its path leads) is refused as status
// refuses it, at once, and no window opens.
TEST(View, ABoardThatCannotAppearIsRefusedAsStatusRefusesIt)
{
    ScratchDirectory directory;
    VirtualDisplay server;
    if (server.display() == nullptr) {
        GTEST_SKIP() << "Xvfb is not installed here";
    }
    ASSERT_EQ(symlink("none/b.board", directory.file("dangling.board").c_str()), 0);
    // No reset could make it either: none is suggested.
    const std::string no_board = ": no board here: its folder is missing\n";
    for (const std::string name : {"none/b.board", "dangling.board"}) {
        SCOPED_TRACE(name);
        ProcessOptions options = on_board(directory);
        options.environment.insert(options.environment.end(),
                                   {{"DISPLAY", server.name()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
        // A bound on failure only: a refusal comes at once.
        options.time_limit = milliseconds(20'000);
        const ProcessResult status = run_process({LUMARCA, "--board", name, "status"}, options);
        EXPECT_EQ(status.err, "lumarca: " + name + no_board);
        EXPECT_EQ(status.status, 1);
        const ProcessResult viewed = run_process({LUMARCA, "--board", name, "view"}, options);
        EXPECT_FALSE(viewed.timed_out) << "view waited";
        EXPECT_EQ(viewed.out, "");
        EXPECT_EQ(viewed.err, status.err);
        EXPECT_EQ(viewed.status, status.status);
        std::string title;
        EXPECT_EQ(find_window(server.display(), "lumarca", title), 0u) << title;
    }
    EXPECT_FALSE(std::filesystem::exists(directory.file("none")));
}

TEST(View, WithoutADisplayTheViewerRefusesAtOnce)
{
    ScratchDirectory directory;
    ProcessOptions options = on_board(directory);
    options.time_limit = milliseconds(20'000);
    options.environment.insert(options.environment.end(),
                               {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    const ProcessResult unset = run_process({LUMARCA, "view"}, options);
    EXPECT_EQ(unset.err,
              "lumarca: view: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    EXPECT_EQ(unset.status, 1);
    // A display that nobody serves: SDL's own words follow ours.
    options.environment[options.environment.size() - 3].second = ":4711";
    const ProcessResult unserved = run_process({LUMARCA, "view"}, options);
    EXPECT_FALSE(unserved.timed_out);
    EXPECT_EQ(unserved.err.rfind("lumarca: view: cannot open ", 0), 0u) << unserved.err;
    EXPECT_EQ(unserved.status, 1);
}

}  // namespace
