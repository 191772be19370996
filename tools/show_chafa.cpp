#include "tools/show.hpp"

#include "os/signals.hpp"

#include <algorithm>
#include <cerrno>
#include <chafa.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int FOLLOW_POLL_MS = 40;
constexpr const char* HIDE_CURSOR = "\033[?25l";
constexpr const char* SHOW_CURSOR = "\033[?25h";

volatile std::sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

// A terminal that claims nothing (TERM unset, empty or dumb) gets plain
// characters: no colour, no cursor control.
bool terminal_claims_nothing()
{
    const char* term = std::getenv("TERM");
    return term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0;
}

// Inside tmux or screen, which pass symbols but not every image format the
// terminal outside them draws.
bool inside_multiplexer()
{
    const char* term = std::getenv("TERM");
    const bool multiplexer_term =
        term != nullptr && (std::strncmp(term, "screen", 6) == 0 || std::strncmp(term, "tmux", 4) == 0);
    return std::getenv("TMUX") != nullptr || std::getenv("STY") != nullptr || multiplexer_term;
}

// Whether this process is in the foreground of the terminal at descriptor:
// a job in the background that changed its modes, or read from it, would
// be stopped for it (SIGTTOU, SIGTTIN).
bool in_foreground(int descriptor) { return tcgetpgrp(descriptor) == getpgrp(); }

// The terminal as this run changes it while it follows the board: keys read
// one at a time without echo, the cursor hidden. Put back however it ends.
// Output that is no terminal, or one that claims nothing, gets no cursor
// control; a run in the background of its terminal leaves its modes alone
// and reads no keys, as less and top do.
class FollowingTerminal {
public:
    FollowingTerminal() : cursor_(isatty(STDOUT_FILENO) != 0 && !terminal_claims_nothing())
    {
        keys_ = isatty(STDIN_FILENO) != 0 && in_foreground(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (keys_) {
            termios raw = saved_;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        }
        catch_ending_signals(on_stop);
        if (cursor_) {
            std::fputs(HIDE_CURSOR, stdout);
        }
    }
    ~FollowingTerminal()
    {
        if (cursor_) {
            std::fputs(SHOW_CURSOR, stdout);
        }
        std::fflush(stdout);
        if (keys_) {
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        }
    }
    FollowingTerminal(const FollowingTerminal&) = delete;
    FollowingTerminal& operator=(const FollowingTerminal&) = delete;

    // Waits up to timeout_ms for a key; true once q is pressed.
    bool quit_pressed(int timeout_ms) const
    {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (!keys_) {
            poll(nullptr, 0, timeout_ms);
            return false;
        }
        if (poll(&input, 1, timeout_ms) <= 0) {
            return false;
        }
        char key = 0;
        return read(STDIN_FILENO, &key, 1) == 1 && (key == 'q' || key == 'Q');
    }

    // Whether the output is a terminal, where a frame is drawn over the last.
    bool redraws_in_place() const { return cursor_; }

private:
    termios saved_{};
    bool keys_ = false;
    bool cursor_;
};

struct Geometry {
    int columns;
    int rows;
    int cell_width;  // pixels of a character cell, for the pixel formats
    int cell_height;
};

// The terminal's size and cell shape, else 80 x 25 cells of 10 x 20
// pixels; a size asked for replaces the terminal's.
Geometry fit(const ShowRequest& request)
{
    winsize size{};
    const bool sized = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0;
    Geometry geometry{80, 25, 10, 20};
    if (sized) {
        // One line is left for the prompt that follows.
        geometry = {size.ws_col, size.ws_row > 1 ? size.ws_row - 1 : 1, 10, 20};
        if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
            geometry.cell_width = size.ws_xpixel / size.ws_col;
            geometry.cell_height = size.ws_ypixel / size.ws_row;
        }
    }
    if (request.columns > 0) {
        geometry.columns = request.columns;
        geometry.rows = request.rows;
    }
    const float cell_shape = static_cast<float>(geometry.cell_width) / static_cast<float>(geometry.cell_height);
    chafa_calc_canvas_geometry(
        BOARD_FRAME_WIDTH, BOARD_FRAME_HEIGHT, &geometry.columns, &geometry.rows, cell_shape, FALSE, FALSE);
    return geometry;
}

// What auto chooses: on a terminal, the best that chafa's terminal database
// knows it to draw; elsewhere plain symbols, which a file or a pager keeps.
ChafaPixelMode pixel_mode_of(ShowFormat format, ChafaTermInfo* terminal, bool to_terminal)
{
    switch (format) {
    case ShowFormat::symbols:
        return CHAFA_PIXEL_MODE_SYMBOLS;
    case ShowFormat::sixels:
        return CHAFA_PIXEL_MODE_SIXELS;
    case ShowFormat::kitty:
        return CHAFA_PIXEL_MODE_KITTY;
    case ShowFormat::iterm:
        return CHAFA_PIXEL_MODE_ITERM2;
    case ShowFormat::automatic:
        break;
    }
    if (!to_terminal || inside_multiplexer()) {
        return CHAFA_PIXEL_MODE_SYMBOLS;
    }
    if (chafa_term_info_have_seq(terminal, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
        return CHAFA_PIXEL_MODE_KITTY;
    }
    if (chafa_term_info_have_seq(terminal, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)) {
        return CHAFA_PIXEL_MODE_ITERM2;
    }
    if (chafa_term_info_have_seq(terminal, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
        return CHAFA_PIXEL_MODE_SIXELS;
    }
    return CHAFA_PIXEL_MODE_SYMBOLS;
}

// Whether the locale's characters are UTF-8, as the environment names it
// (LC_ALL, LC_CTYPE, LANG); the process's own locale is left as it is.
bool locale_is_utf8()
{
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        return false;
    }
    const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    freelocale(locale);
    return utf8;
}

// Symbols from none to full, each standing for an equal share of
// brightness: blocks and shades in UTF-8, else ASCII of growing weight.
constexpr const char* SHADE_RAMP[] = {" ", "\u2591", "\u2592", "\u2593", "\u2588"};
constexpr const char* ASCII_RAMP[] = {" ", ".", ":", "-", "=", "+", "*", "#", "%", "@"};

// The frame for a terminal that takes no escapes: each cell's symbol says
// the mean brightness of the pixels it covers, the rows apart by line ends.
std::string ramp_picture(const BoardState& state, int columns, int rows, bool utf8)
{
    const char* const* ramp = utf8 ? SHADE_RAMP : ASCII_RAMP;
    const std::uint64_t steps = utf8 ? std::size(SHADE_RAMP) : std::size(ASCII_RAMP);
    std::string text;
    for (int row = 0; row < rows; ++row) {
        const int top = row * BOARD_FRAME_HEIGHT / rows;
        const int bottom = std::max(top + 1, (row + 1) * BOARD_FRAME_HEIGHT / rows);
        for (int column = 0; column < columns; ++column) {
            const int left = column * BOARD_FRAME_WIDTH / columns;
            const int right = std::max(left + 1, (column + 1) * BOARD_FRAME_WIDTH / columns);
            // Luma in thousandths (Rec. 601 weights), summed over the cell.
            std::uint64_t luma = 0;
            for (int y = top; y < bottom; ++y) {
                const unsigned char* pixel = frame_bytes(state) + (y * BOARD_FRAME_WIDTH + left) * 3;
                for (int x = left; x < right; ++x, pixel += 3) {
                    luma += 299U * pixel[0] + 587U * pixel[1] + 114U * pixel[2];
                }
            }
            const std::uint64_t pixels = static_cast<std::uint64_t>(bottom - top) * (right - left);
            text += ramp[luma * steps / (pixels * 256 * 1000)];
        }
        if (row + 1 < rows) {
            text += '\n';
        }
    }
    return text;
}

// chafa gives a cell of one colour its foreground alone, a full block, and
// the terminal's own background shows wherever the font's block falls
// short of the cell: on a light background, a stripe between the rows.
// Every cell gets its colour behind the symbol too.
void give_every_cell_its_background(ChafaCanvas* canvas, int columns, int rows)
{
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            gint foreground = 0;
            gint background = 0;
            chafa_canvas_get_raw_colors_at(canvas, x, y, &foreground, &background);
            // -1: left to the terminal.
            if (background < 0 || foreground < 0) {
                const gint colour = background < 0 ? foreground : background;
                chafa_canvas_set_raw_colors_at(canvas, x, y, colour, colour);
            }
        }
    }
}

class Renderer {
public:
    explicit Renderer(const ShowRequest& request) : geometry_(fit(request))
    {
        const bool to_terminal = isatty(STDOUT_FILENO) != 0;
        // Through a pipe the escapes are those of a true-colour terminal, so
        // that what is read there is the frame's own colours.
        terminal_ = to_terminal ? chafa_term_db_detect(chafa_term_db_get_default(), environ)
                                : chafa_term_db_get_fallback_info(chafa_term_db_get_default());
        // A format asked for by name is drawn in that format: what the
        // terminal's entry lacks of it comes from chafa's fallback sequences.
        if (to_terminal && request.format != ShowFormat::automatic && request.format != ShowFormat::symbols) {
            ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
            chafa_term_info_supplement(terminal_, fallback);
            chafa_term_info_unref(fallback);
        }
        const ChafaPixelMode mode = pixel_mode_of(request.format, terminal_, to_terminal);
        symbols_only_ = mode == CHAFA_PIXEL_MODE_SYMBOLS;
        const bool direct_colour =
            !to_terminal || chafa_term_info_have_seq(terminal_, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT);
        plain_ = to_terminal && terminal_claims_nothing() && mode == CHAFA_PIXEL_MODE_SYMBOLS;
        utf8_ = plain_ && locale_is_utf8();
        symbols_ = chafa_symbol_map_new();
        chafa_symbol_map_add_by_tags(symbols_, CHAFA_SYMBOL_TAG_BLOCK);
        config_ = chafa_canvas_config_new();
        chafa_canvas_config_set_geometry(config_, geometry_.columns, geometry_.rows);
        chafa_canvas_config_set_cell_geometry(config_, geometry_.cell_width, geometry_.cell_height);
        chafa_canvas_config_set_pixel_mode(config_, mode);
        chafa_canvas_config_set_canvas_mode(
            config_, direct_colour ? CHAFA_CANVAS_MODE_TRUECOLOR : CHAFA_CANVAS_MODE_INDEXED_240);
        chafa_canvas_config_set_symbol_map(config_, symbols_);
    }
    ~Renderer()
    {
        chafa_canvas_config_unref(config_);
        chafa_symbol_map_unref(symbols_);
        chafa_term_info_unref(terminal_);
    }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Writes the frame from where the cursor is; the cursor ends at the
    // start of the line below it.
    void print(const BoardState& state) const
    {
        if (plain_) {
            const std::string text = ramp_picture(state, geometry_.columns, geometry_.rows, utf8_);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputs("\n", stdout);
            std::fflush(stdout);
            return;
        }
        ChafaCanvas* canvas = chafa_canvas_new(config_);
        chafa_canvas_draw_all_pixels(
            canvas, CHAFA_PIXEL_RGB8, frame_bytes(state), BOARD_FRAME_WIDTH, BOARD_FRAME_HEIGHT, BOARD_FRAME_WIDTH * 3);
        if (symbols_only_) {
            give_every_cell_its_background(canvas, geometry_.columns, geometry_.rows);
        }
        GString* text = chafa_canvas_print(canvas, terminal_);
        std::fwrite(text->str, 1, text->len, stdout);
        // Symbols leave their last colours set; an image sequence is whole.
        std::fputs(symbols_only_ ? "\033[0m\n" : "\n", stdout);
        std::fflush(stdout);
        g_string_free(text, TRUE);
        chafa_canvas_unref(canvas);
    }

    // Back to where the last frame began, to draw the next over it.
    void return_to_start() const { std::printf("\r\033[%dA", geometry_.rows); }

private:
    Geometry geometry_;
    bool symbols_only_ = true;
    bool plain_ = false;  // for a terminal that claims nothing
    bool utf8_ = false;   // and its locale's characters are UTF-8
    ChafaTermInfo* terminal_ = nullptr;
    ChafaSymbolMap* symbols_ = nullptr;
    ChafaCanvasConfig* config_ = nullptr;
};

}  // namespace

int show_board(BoardWatch& watch, const ShowRequest& request)
{
    const Renderer renderer(request);
    if (!request.follow) {
        renderer.print(watch.state());
        return 0;
    }
    const FollowingTerminal terminal;
    // No board yet: nothing to show until one appears, and said once, so
    // that an empty screen is not taken for an empty board.
    if (!watch.present()) {
        std::fprintf(stderr, "lumarca: %s: no board here yet; waiting for one to appear\n", watch.path());
    }
    while (!watch.present() && stop_requested == 0 && !terminal.quit_pressed(FOLLOW_POLL_MS)) {
        watch.refresh();
    }
    if (!watch.present()) {
        return 0;
    }
    renderer.print(watch.state());
    auto last_change = Clock::now();
    const auto still = std::chrono::duration<double>(request.still_seconds);
    while (stop_requested == 0 && !terminal.quit_pressed(FOLLOW_POLL_MS) && std::ferror(stdout) == 0) {
        if (watch.refresh()) {
            if (terminal.redraws_in_place()) {
                renderer.return_to_start();
            }
            renderer.print(watch.state());
            last_change = Clock::now();
        } else if (request.still_seconds > 0 && Clock::now() - last_change >= still) {
            break;
        }
    }
    return 0;
}
