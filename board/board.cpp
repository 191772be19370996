#include "board/board.hpp"

#include "driver/options.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace {

Platform platform{nullptr, nullptr};

volatile std::sig_atomic_t connecting = 0;
volatile std::sig_atomic_t sequence_running = 0;
volatile std::sig_atomic_t signal_held = 0;

// Only the handlers hold a signal, and every signal they handle ends the
// process. Never coming back is what lets the compiler keep a row's pixels
// free of everything a handler could change. Should the signal return all
// the same (its handler replaced meanwhile), the run ends as a shell reports
// a death by that signal.
[[noreturn, gnu::cold, gnu::noinline]] void end_by_held_signal()
{
    const int held = signal_held;
    signal_held = 0;
    std::raise(held);
    std::_Exit(128 + held);
}

bool platform_connected() { return platform.crt_bios != nullptr; }

constexpr std::int16_t CLEAR_GROUP_WIDTH = 4;

bool off_screen_x(std::int16_t x) { return x < 0 || x > SCREEN_WIDTH - 1; }
bool off_screen_y(std::int16_t y) { return y < 0 || y > SCREEN_HEIGHT - 1; }

void select_pixel(std::int16_t x, std::int16_t y)
{
    port_out_word(BOARD_PORT_X, static_cast<std::uint16_t>(x));
    port_out_word(BOARD_PORT_Y, static_cast<std::uint16_t>(y));
}

void write_channels(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    port_out_byte(BOARD_PORT_RED, red);
    port_out_byte(BOARD_PORT_GREEN, green);
    port_out_byte(BOARD_PORT_BLUE, blue);
}

// Writes value unless keep_current says the channel already holds the
// better one; an equal value is written again.
template <typename KeepCurrent>
void blend_channel(std::uint16_t port, std::uint8_t value, KeepCurrent keep_current)
{
    const std::uint8_t current = port_in_byte(port);
    if (!keep_current(value, current)) {
        port_out_byte(port, value);
    }
}

// The addressing step of the bounded primitives. Deliberate: the column is
// written before the row is tested, so a row off the screen still costs
// that write; the recorded traces show it.
bool select_on_screen(std::int16_t x, std::int16_t y)
{
    if (off_screen_x(x)) {
        return false;
    }
    port_out_word(BOARD_PORT_X, static_cast<std::uint16_t>(x));
    if (off_screen_y(y)) {
        return false;
    }
    port_out_word(BOARD_PORT_Y, static_cast<std::uint16_t>(y));
    return true;
}

// The two primitives a row of pixels is drawn with, inside a sequence the
// caller holds.
std::int16_t draw_pixel(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    if (!select_on_screen(x, y)) {
        return -1;
    }
    write_channels(red, green, blue);
    return 0;
}

template <typename KeepCurrent>
std::int16_t draw_pixel_blended(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green,
                                std::uint8_t blue, KeepCurrent keep_current)
{
    if (!select_on_screen(x, y)) {
        return -1;
    }
    blend_channel(BOARD_PORT_RED, red, keep_current);
    blend_channel(BOARD_PORT_GREEN, green, keep_current);
    blend_channel(BOARD_PORT_BLUE, blue, keep_current);
    return 0;
}

constexpr auto KEEP_BRIGHTER = [](std::uint8_t value, std::uint8_t current) { return value < current; };
constexpr auto KEEP_DARKER = [](std::uint8_t value, std::uint8_t current) { return value > current; };

// A zero word on the red port clears four pixels from the selected column,
// so one column per group of four does the whole frame. Flattened, so that
// its 128,160 accesses are taken in whole.
[[gnu::flatten]] void send_clear_sequence()
{
    for (std::int16_t group_x = 0; group_x < SCREEN_WIDTH; group_x += CLEAR_GROUP_WIDTH) {
        port_out_word(BOARD_PORT_X, static_cast<std::uint16_t>(group_x));
        for (std::int16_t y = 0; y < SCREEN_HEIGHT; ++y) {
            port_out_word(BOARD_PORT_Y, static_cast<std::uint16_t>(y));
            port_out_word(BOARD_PORT_RED, 0);
        }
    }
}

} // namespace

// A sequence inside the one running is part of it, and its ends are no
// ends of the board's: only the outermost opens and closes.
BoardSequence::BoardSequence() : connected_(platform_connected()), outermost_(sequence_running == 0), open_(connected_)
{
    if (open_ && outermost_) {
        port_open_sequence(sequence_running);
    }
}

BoardSequence::~BoardSequence() { end(); }

void BoardSequence::end()
{
    if (!open_) {
        return;
    }
    open_ = false;
    if (!outermost_) {
        return;
    }
    port_close_sequence(sequence_running);
    if (signal_held != 0) [[unlikely]] {
        end_by_held_signal();
    }
}

std::int16_t BoardSequence::put_pixel(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green,
                                      std::uint8_t blue) const
{
    return connected_ ? draw_pixel(x, y, red, green, blue) : -1;
}

std::int16_t BoardSequence::put_pixel_max(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green,
                                          std::uint8_t blue) const
{
    return connected_ ? draw_pixel_blended(x, y, red, green, blue, KEEP_BRIGHTER) : -1;
}

void board_use(const Platform& replacement) { platform = replacement; }

const Platform& board_platform() { return platform; }

bool board_connect(BoardWait wait)
{
    if (platform.crt_bios == nullptr) {
        const SignalsHeld held(ending_signal_set());
        connecting = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const Platform connected = connect_platform(wait);
        if (connected.crt_bios != nullptr) {
            platform = connected;
        }
        std::atomic_signal_fence(std::memory_order_seq_cst);
        connecting = 0;
    }
    return platform.crt_bios != nullptr;
}

bool board_connecting() { return connecting != 0; }

bool board_sequence_running() { return sequence_running != 0; }

void board_hold_signal(int signal_number)
{
    if (signal_held == 0) {
        signal_held = signal_number;
    }
}

std::int16_t board_control(std::uint8_t mode, std::int16_t clear)
{
    // Connecting comes first and is no part of the sequence: waiting for
    // the board's turn may be ended by a signal at any moment.
    if (!board_connect(BoardWait::for_turn)) {
        return 0;
    }
    const BoardSequence sequence;
    for (const BoardRegister& entry : BOARD_REGISTER_TABLE) {
        port_out_byte(BOARD_PORT_INDEX, entry.index);
        port_out_byte(BOARD_PORT_DATA, entry.value);
    }
    if (clear != 0) {
        send_clear_sequence();
    }
    if (mode != BOARD_MODE_KEEP) {
        port_out_byte(BOARD_PORT_MODE, mode);
    }
    if (mode == BOARD_MODE_HOST_OFF) {
        platform.crt_bios->stop_text_display();
        platform.crt_bios->stop_graphics_display();
    } else if (mode == BOARD_MODE_RESET || mode == BOARD_MODE_START) {
        platform.crt_bios->start_text_display();
    }
    return 0;
}

void board_start() { board_control(BOARD_MODE_START, view_options.keep_frame == 0 ? 1 : 0); }

// Each primitive a sequence of its own, or a part of the one running; on a
// board not yet connected, none.
std::int16_t put_pixel(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    const BoardSequence sequence;
    return sequence.put_pixel(x, y, red, green, blue);
}

std::int16_t put_pixel_raw(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue)
{
    const BoardSequence sequence;
    if (!sequence.connected()) [[unlikely]] {
        return -1;
    }
    select_pixel(x, y);
    write_channels(red, green, blue);
    return 0;
}

std::int16_t put_pixel_max(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue)
{
    const BoardSequence sequence;
    return sequence.put_pixel_max(x, y, red, green, blue);
}

std::int16_t put_pixel_min(std::int16_t x, std::int16_t y, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue)
{
    const BoardSequence sequence;
    if (!sequence.connected()) [[unlikely]] {
        return -1;
    }
    return draw_pixel_blended(x, y, red, green, blue, KEEP_DARKER);
}

void put_channel(Channel channel, std::int16_t x, std::int16_t y, std::uint8_t value)
{
    const BoardSequence sequence;
    if (!sequence.connected()) [[unlikely]] {
        return;
    }
    select_pixel(x, y);
    port_out_byte(static_cast<std::uint16_t>(channel), value);
}

std::uint8_t get_channel(Channel channel, std::int16_t x, std::int16_t y)
{
    const BoardSequence sequence;
    if (!sequence.connected()) [[unlikely]] {
        return 0;
    }
    select_pixel(x, y);
    return port_in_byte(static_cast<std::uint16_t>(channel));
}
