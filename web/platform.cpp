// The simulated board as the web platform's: the device of sim/device.hpp
// on a board held in the instance's memory, which the page hands over
// before the run and takes back at its end (so that it keeps its picture
// between runs, as the board's state file does). The accesses go at the
// board's pace (about a microsecond each) by pausing for the page at the
// ends of sequences, or at once; the run is recorded in the trace format
// of trace/trace_format.hpp where the page asks for it.
#include "board/platform.hpp"
#include "board/system.hpp"
#include "sim/device.hpp"
#include "trace/trace_format.hpp"
#include "web/page.hpp"
#include "web/run.hpp"

#include <cstdlib>
#include <cstring>
#include <emscripten.h>

namespace {

BoardState board;
BoardDevice<DeviceHolding::sequence> device;

// As the page set the run up (kelvo_web_set_run).
long access_ns = 0;
bool traced = false;
// A break the page asks for once the run has made this many accesses, at
// the end of the sequence that made the last of them, as
// LUMARCA_SIGNAL_AT=INT:COUNT breaks a Linux run (0 for none); counted
// from the board's accesses where the run connects.
std::uint64_t break_after = 0;
std::uint64_t break_due_at = 0;

// The board's pace: the time the accesses made so far are due by, in the
// page's milliseconds.
std::uint64_t accesses_paced = 0;
double paced_until_ms = 0;
// Whatever the pace, the run gives the page a turn at least this often
// (at once, or paced on a machine slower than the board), so that the
// page stays alive and the break button works.
constexpr double PAGE_TURN_MAX_MS = 250;
double last_turn_ms = 0;
// A pause shorter than this is not worth the page's turn: the time owed
// waits for a later sequence's end, by which it has grown.
constexpr double PAUSE_MIN_MS = 4;

// The trace recorded, its first line the format's; grown where a sequence
// opens to hold the largest sequence, as trace/port_trace.hpp's buffer is.
TraceChar* trace_lines = nullptr;
std::size_t trace_length = 0;
std::size_t trace_capacity = 0;
constexpr std::size_t TRACE_SEQUENCE_ROOM = SEQUENCE_ACCESSES_MAX * (TRACE_LINE_MAX + 1);

void make_trace_room(std::size_t room)
{
    if (trace_capacity - trace_length >= room) {
        return;
    }
    std::size_t capacity = trace_capacity != 0 ? trace_capacity : TRACE_SEQUENCE_ROOM;
    while (capacity - trace_length < room) {
        capacity *= 2;
    }
    auto* grown = static_cast<TraceChar*>(std::realloc(trace_lines, capacity));
    if (grown == nullptr) {
        on_board_unusable("no memory for the port trace");
    }
    trace_lines = grown;
    trace_capacity = capacity;
}

void start_trace()
{
    make_trace_room(TRACE_SEQUENCE_ROOM);
    for (char c : TRACE_HEADER) {
        trace_lines[trace_length++] = TraceChar{c};
    }
    trace_lines[trace_length++] = TraceChar{'\n'};
}

void record_step(const TraceStep& step)
{
    make_trace_room(TRACE_LINE_MAX + 1);
    trace_length = static_cast<std::size_t>(format_trace_line(step, trace_lines + trace_length) - trace_lines);
}

template <TraceKind KIND>
void record_access(std::uint16_t port, std::uint16_t value)
{
    trace_length =
        static_cast<std::size_t>(put_access_line<KIND>(trace_lines + trace_length, port, value) - trace_lines);
}

using RecordedCrtBios = CrtBiosRecorder<record_step>;

const std::uint8_t* frame_shown() { return frame_bytes(board); }

// After every sequence, with none running: the time its accesses owe
// waited for in the page's turn, the frame shown; a reset is not paced, as
// the simulated board's is not. A run that fell behind goes on from now.
void keep_pace()
{
    const std::uint64_t made = device.accesses();
    const auto owed = static_cast<double>(made - accesses_paced);
    accesses_paced = made;
    const double now = page_now_ms();
    double pause_ms = -1;
    if (access_ns > 0) {
        if (!device.reset_since_paced) {
            paced_until_ms += owed * static_cast<double>(access_ns) / 1e6;
        }
        if (paced_until_ms < now) {
            paced_until_ms = now;
        }
        if (paced_until_ms - now >= PAUSE_MIN_MS) {
            pause_ms = paced_until_ms - now;
        }
    }
    device.reset_since_paced = false;
    if (pause_ms < 0 && now - last_turn_ms >= PAGE_TURN_MAX_MS) {
        pause_ms = 0;
    }
    if (pause_ms >= 0) {
        page_pause(frame_shown(), static_cast<int>(pause_ms));
        last_turn_ms = page_now_ms();
        take_page_break(page_break_asked());
    }
    if (break_due_at != 0 && made >= break_due_at) {
        break_due_at = 0;
        take_page_break(true);
    }
}

}  // namespace

// The page's calls, made before the run starts.
extern "C" {
EMSCRIPTEN_KEEPALIVE void* kelvo_web_board() { return &board; }
EMSCRIPTEN_KEEPALIVE std::size_t kelvo_web_board_size() { return sizeof board; }
EMSCRIPTEN_KEEPALIVE std::size_t kelvo_web_frame_offset() { return offsetof(BoardState, frame); }
EMSCRIPTEN_KEEPALIVE void kelvo_web_power_on() { power_on(board); }
EMSCRIPTEN_KEEPALIVE void kelvo_web_set_run(long board_access_ns, int record_trace, double break_after_accesses)
{
    access_ns = board_access_ns;
    traced = record_trace != 0;
    break_after = static_cast<std::uint64_t>(break_after_accesses);
}
}

// The board and the trace, handed to the page as the run ends.
void hand_run_over(int status)
{
    page_run_ended(status, &board, sizeof board, reinterpret_cast<const char*>(trace_lines), trace_length);
}

template <bool RECORDED>
void DeviceSink<RECORDED>::out_byte(std::uint16_t port, std::uint8_t value)
{
    count_sequence_access();
    device.out_byte(port, value);
    if constexpr (RECORDED) {
        record_access<TraceKind::out_byte>(port, value);
    }
}

template <bool RECORDED>
void DeviceSink<RECORDED>::out_word(std::uint16_t port, std::uint16_t value)
{
    count_sequence_access();
    device.out_word(port, value);
    if constexpr (RECORDED) {
        record_access<TraceKind::out_word>(port, value);
    }
}

template <bool RECORDED>
std::uint8_t DeviceSink<RECORDED>::in_byte(std::uint16_t port)
{
    count_sequence_access();
    const std::uint8_t value = device.in_byte(port);
    if constexpr (RECORDED) {
        record_access<TraceKind::in_byte>(port, value);
    }
    return value;
}

// The board's clear, whose accesses the device takes at once; a recorded
// run's trace has each of their lines.
template <bool RECORDED>
void DeviceSink<RECORDED>::send_clear()
{
    for_each_clear_word([](std::uint16_t, std::uint16_t) { count_sequence_access(); });
    if constexpr (RECORDED) {
        for_each_clear_word(
            [](std::uint16_t port, std::uint16_t value) { record_access<TraceKind::out_word>(port, value); });
    }
    device.take_clear();
}

template <bool RECORDED>
void DeviceSink<RECORDED>::open_sequence(volatile SignalFlag& running, SequenceRows rows)
{
    set_sequence_flag(running, 1, board);
    device.take_up();
    device.rows = rows;
    if constexpr (RECORDED) {
        make_trace_room(TRACE_SEQUENCE_ROOM);
    }
    start_sequence_count();
}

// The clears are written and the counts handed back before the flag falls;
// the page's turn comes after it, so that a break finds no sequence
// running.
template <bool RECORDED>
const char* DeviceSink<RECORDED>::close_sequence(volatile SignalFlag& running)
{
    if (device.clears_waiting()) {
        device.write_clears();
    }
    device.hand_back();
    set_sequence_flag(running, 0, board);
    keep_pace();
    return nullptr;
}

template struct DeviceSink<false>;
template struct DeviceSink<true>;

Platform connect_platform(BoardWait)
{
    static bool connected = false;
    static SimulatedCrtBios bios(board);
    static RecordedCrtBios recorded_bios(bios);
    if (!connected) {
        device.attach(board, 0);
        accesses_paced = device.accesses();
        break_due_at = break_after != 0 ? accesses_paced + break_after : 0;
        paced_until_ms = page_now_ms();
        last_turn_ms = paced_until_ms;
        if (traced) {
            start_trace();
        }
        connected = true;
    }
    if (traced) {
        return {PortSink::recording_device, nullptr, &recorded_bios};
    }
    return {PortSink::device, nullptr, &bios};
}
