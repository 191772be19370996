#include "board/board.hpp"

#include "board/system.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"

namespace {

Platform platform{PortSink::port_io, nullptr, nullptr};

volatile SignalFlag connecting = 0;
volatile SignalFlag sequence_running = 0;
volatile SignalFlag signal_held = 0;

// Only the handlers hold a signal, and every signal they handle ends the
// process. Never coming back is what lets the compiler keep a row's pixels
// free of everything a handler could change. Should the signal return all
// the same (its handler replaced meanwhile), the run ends as a shell reports
// a death by that signal.
[[noreturn, gnu::cold, gnu::noinline]] void end_by_held_signal()
{
    const int held = signal_held;
    signal_held = 0;
    raise_held_signal(held);
}

// Out of line, as the held signal's end: the rows that end here keep
// their values in registers.
[[noreturn, gnu::cold, gnu::noinline]] void end_by_board_fault(const char* fault) { report_board_fault(fault); }

void connect_held(void* wait)
{
    set_sequence_flag(connecting, 1);
    const Platform connected = connect_platform(*static_cast<BoardWait*>(wait));
    if (connected.crt_bios != nullptr) {
        platform = connected;
    }
    set_sequence_flag(connecting, 0);
}

bool platform_connected() { return platform.crt_bios != nullptr; }

// A primitive's one row.
SequenceRows row_of(int16_t y) { return {y, 1, 0}; }

bool off_screen_x(int16_t x) { return x < 0 || x > SCREEN_WIDTH - 1; }
bool off_screen_y(int16_t y) { return y < 0 || y > SCREEN_HEIGHT - 1; }

template <typename Ports>
void select_pixel(int16_t x, int16_t y)
{
    Ports::out_word(BOARD_PORT_X, static_cast<uint16_t>(x));
    Ports::out_word(BOARD_PORT_Y, static_cast<uint16_t>(y));
}

template <typename Ports>
void write_channels(uint8_t red, uint8_t green, uint8_t blue)
{
    Ports::out_byte(BOARD_PORT_RED, red);
    Ports::out_byte(BOARD_PORT_GREEN, green);
    Ports::out_byte(BOARD_PORT_BLUE, blue);
}

// Writes value unless keep_current says the channel already holds the
// better one; an equal value is written again.
template <typename Ports, typename KeepCurrent>
void blend_channel(uint16_t port, uint8_t value, KeepCurrent keep_current)
{
    const uint8_t current = Ports::in_byte(port);
    // Most often written: a picture blended onto the board it has just
    // cleared finds every channel darker.
    if (!keep_current(value, current)) [[likely]] {
        Ports::out_byte(port, value);
    }
}

// The addressing step of the bounded primitives. Deliberate: the column is
// written before the row is tested, so a row off the screen still costs
// that write; the recorded traces show it.
template <typename Ports>
bool select_on_screen(int16_t x, int16_t y)
{
    if (off_screen_x(x)) {
        return false;
    }
    Ports::out_word(BOARD_PORT_X, static_cast<uint16_t>(x));
    if (off_screen_y(y)) {
        return false;
    }
    Ports::out_word(BOARD_PORT_Y, static_cast<uint16_t>(y));
    return true;
}

// The two primitives a row of pixels is drawn with, inside a sequence the
// caller holds.
template <typename Ports>
int16_t draw_pixel(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue)
{
    if (!select_on_screen<Ports>(x, y)) {
        return -1;
    }
    write_channels<Ports>(red, green, blue);
    return 0;
}

template <typename Ports, typename KeepCurrent>
int16_t draw_pixel_blended(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue, KeepCurrent keep_current)
{
    if (!select_on_screen<Ports>(x, y)) {
        return -1;
    }
    blend_channel<Ports>(BOARD_PORT_RED, red, keep_current);
    blend_channel<Ports>(BOARD_PORT_GREEN, green, keep_current);
    blend_channel<Ports>(BOARD_PORT_BLUE, blue, keep_current);
    return 0;
}

constexpr auto KEEP_BRIGHTER = [](uint8_t value, uint8_t current) { return value < current; };
constexpr auto KEEP_DARKER = [](uint8_t value, uint8_t current) { return value > current; };

// The clear's word writes in turn (for_each_clear_word), or, where the
// sink can take them at once, all of them by it.
template <typename Ports>
void send_clear_sequence()
{
#ifndef KELVO_ONE_PORT_SINK
    if constexpr (Ports::CLEARS_AT_ONCE) {
        Ports::send_clear();
        return;
    }
#endif
    for_each_clear_word([](uint16_t port, uint16_t value) { Ports::out_word(port, value); });
}

template <typename Ports>
void control_board(uint8_t mode, int16_t clear)
{
    const BoardSequence<Ports> sequence;
    for (const BoardRegister& entry : BOARD_REGISTER_TABLE) {
        Ports::out_byte(BOARD_PORT_INDEX, entry.index);
        Ports::out_byte(BOARD_PORT_DATA, entry.value);
    }
    if (clear != 0) {
        send_clear_sequence<Ports>();
    }
    if (mode != BOARD_MODE_KEEP) {
        Ports::out_byte(BOARD_PORT_MODE, mode);
    }
    if (mode == BOARD_MODE_HOST_OFF) {
        platform.crt_bios->stop_text_display();
        platform.crt_bios->stop_graphics_display();
    } else if (mode == BOARD_MODE_RESET || mode == BOARD_MODE_START) {
        platform.crt_bios->start_text_display();
    }
}

}  // namespace

// A sequence inside the one running is part of it, and its ends are no
// ends of the board's: only the outermost opens and closes.
template <typename Ports>
BoardSequence<Ports>::BoardSequence(SequenceRows rows, SequenceMade made)
    : connected_(platform_connected()), made_(made)
{
    if (whole()) {
        open(rows);
    }
}

template <typename Ports>
void BoardSequence<Ports>::open(SequenceRows rows)
{
    open_ = connected_;
    outermost_ = sequence_running == 0;
    if (open_ && outermost_) {
        Ports::open_sequence(sequence_running, rows);
    }
}

template <typename Ports>
BoardSequence<Ports>::~BoardSequence()
{
    end();
}

template <typename Ports>
void BoardSequence<Ports>::end()
{
    if (!open_) {
        return;
    }
    open_ = false;
    if (!outermost_) {
        return;
    }
    const char* fault = Ports::close_sequence(sequence_running);
    if constexpr (Ports::MAY_FAIL) {
        if (fault != nullptr) [[unlikely]] {
            end_by_board_fault(fault);
        }
    }
    if (signal_held != 0) [[unlikely]] {
        end_by_held_signal();
    }
}

template <typename Ports>
int16_t BoardSequence<Ports>::put_pixel(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue) const
{
    return connected_ ? draw_pixel<Ports>(x, y, red, green, blue) : -1;
}

template <typename Ports>
int16_t BoardSequence<Ports>::put_pixel_max(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue) const
{
    return connected_ ? draw_pixel_blended<Ports>(x, y, red, green, blue, KEEP_BRIGHTER) : -1;
}

template class BoardSequence<DevicePorts>;
template class BoardSequence<RecordingDevicePorts>;
template class BoardSequence<PortIoPorts>;

void board_use(const Platform& replacement) { platform = replacement; }

const Platform& board_platform() { return platform; }

bool board_connect(BoardWait wait)
{
    if (platform.crt_bios == nullptr) {
        with_ending_signals_held(connect_held, &wait);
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
    sequence_running = SEQUENCE_SIGNAL_HELD;
}

int16_t board_control(uint8_t mode, int16_t clear)
{
    // Connecting comes first and is no part of the sequence: waiting for
    // the board's turn may be ended by a signal at any moment.
    if (!board_connect(BoardWait::for_turn)) {
        return 0;
    }
    with_board_ports([&](auto ports) { control_board<decltype(ports)>(mode, clear); });
    return 0;
}

void board_start() { board_control(BOARD_MODE_START, view_options.keep_frame == 0 ? 1 : 0); }

// Each primitive a sequence of its own, or a part of the one running; on a
// board not yet connected, none.
int16_t put_pixel(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue)
{
    int16_t result = -1;
    with_board_ports([&](auto ports) {
        const BoardSequence<decltype(ports)> sequence(row_of(y));
        result = sequence.put_pixel(x, y, red, green, blue);
    });
    return result;
}

int16_t put_pixel_raw(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue)
{
    int16_t result = -1;
    with_board_ports([&](auto ports) {
        using Ports = decltype(ports);
        const BoardSequence<Ports> sequence(row_of(y));
        if (sequence.connected()) {
            select_pixel<Ports>(x, y);
            write_channels<Ports>(red, green, blue);
            result = 0;
        }
    });
    return result;
}

int16_t put_pixel_max(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue)
{
    int16_t result = -1;
    with_board_ports([&](auto ports) {
        const BoardSequence<decltype(ports)> sequence(row_of(y));
        result = sequence.put_pixel_max(x, y, red, green, blue);
    });
    return result;
}

int16_t put_pixel_min(int16_t x, int16_t y, uint8_t red, uint8_t green, uint8_t blue)
{
    int16_t result = -1;
    with_board_ports([&](auto ports) {
        using Ports = decltype(ports);
        const BoardSequence<Ports> sequence(row_of(y));
        if (sequence.connected()) {
            result = draw_pixel_blended<Ports>(x, y, red, green, blue, KEEP_DARKER);
        }
    });
    return result;
}

void put_channel(Channel channel, int16_t x, int16_t y, uint8_t value)
{
    with_board_ports([&](auto ports) {
        using Ports = decltype(ports);
        const BoardSequence<Ports> sequence(row_of(y));
        if (sequence.connected()) {
            select_pixel<Ports>(x, y);
            Ports::out_byte(static_cast<uint16_t>(channel), value);
        }
    });
}

uint8_t get_channel(Channel channel, int16_t x, int16_t y)
{
    uint8_t value = 0;
    with_board_ports([&](auto ports) {
        using Ports = decltype(ports);
        const BoardSequence<Ports> sequence(row_of(y));
        if (sequence.connected()) {
            select_pixel<Ports>(x, y);
            value = Ports::in_byte(static_cast<uint16_t>(channel));
        }
    });
    return value;
}
