// The record a traced kelvo run keeps of every port access and CRT BIOS
// call it makes, appended in the trace format (trace/trace_format.hpp) to the
// file LUMARCA_TRACE names.
//
// The lines gather in a buffer that holds the largest sequence and is
// written out at the end of every outermost sequence of accesses, before
// the board takes the sequence (linux/device_ports.cpp): whatever ends the run, even
// SIGKILL, the trace then holds what the board holds and at most the next
// sequence, perhaps cut short.
#pragma once

#include "board/platform.hpp"
#include "sim/result.hpp"
#include "trace/trace_format.hpp"

#include <cassert>
#include <csignal>
#include <sys/types.h>

// Where a recorder stands. A sequence's lines go out as it ends; one that
// cannot go out whole is dropped, and its end refused or broken off;
// once lines are missing that no later line may follow, the trace ends:
//   recording       -> sequence_lost     a write failed
//   recording       -> wait_broken_off   a signal broke off a wait for a slow reader
//   sequence_lost,
//   wait_broken_off -> recording         at the sequence's end, said as lost or broken off
//                   -> ended             there too, where part of it went to a FIFO, or
//                                        where it was the run's last sequence
//   ended           -> end_told          once said (SequenceLines::left_out)
enum class RecorderState {
    recording,
    sequence_lost,    // the rest of the sequence's lines dropped, and its end refused
    wait_broken_off,  // the same, for a signal that came while a slow reader kept the trace waiting
    ended,            // stopped: lines are missing that nothing may follow
    end_told,         // ended, and kelvo has said so
};

// What the trace is written to: a regular file, which can be cut back to
// its last whole line, or a stream (a FIFO, a terminal), which cannot.
enum class TraceTarget { file, stream };

// A trace being recorded: kelvo's own (kelvo_trace, below), or each of a
// library host's boards' (liblumarca/lumarca.cpp). Its lines gather in
// its buffer, lines to room_end and a line more, until written out.
struct PortTrace {
    TraceChar* lines;
    TraceChar* room_end;
    TraceChar* end;
    const char* path = "";
    int descriptor = -1;
    TraceTarget target = TraceTarget::stream;
    RecorderState state = RecorderState::recording;
    // The trace's length at the end of the last lines written out whole.
    off_t whole_length = 0;
    // The bytes of kelvo's sequence that have gone out: a FIFO cannot take
    // them back.
    std::size_t sequence_bytes_out = 0;
};

// Opens path to append to, before the board is taken and without waiting:
// a FIFO that nobody reads is refused at once, and so are the board's own
// state file at board_path and a file that holds anything but a trace,
// which are left as they are. path is kept, not copied.
BoardResult open_port_trace(PortTrace& trace, const char* path, const char* board_path);

// Once the board is held (so that of two runs only the first finds an empty
// file): refuses the board's own state file, open at board_descriptor (-1
// for a board with no file);
// writes the first line where the file is empty, and cuts a trace that
// ends inside a line back to its last whole line.
BoardResult start_port_trace(PortTrace& trace, int board_descriptor);

// Kelvo's trace. The lines recorded and not yet written out, the next at
// kelvo_trace.end, in a buffer of TRACE_BUFFER_SIZE. make_trace_room,
// where a sequence opens, writes them out unless the largest sequence
// (SEQUENCE_ACCESSES_MAX, board/platform.hpp) fits behind them, so that
// its accesses need not ask; a line past TRACE_LAST_START has no room,
// which only a sequence larger than the sinks promise could reach.
constexpr std::size_t TRACE_BUFFER_SIZE = std::size_t{1} << 22;
constexpr std::size_t TRACE_LAST_START = TRACE_BUFFER_SIZE - (TRACE_LINE_MAX + 1);
constexpr std::size_t TRACE_SEQUENCE_ROOM = SEQUENCE_ACCESSES_MAX * (TRACE_LINE_MAX + 1);
static_assert(TRACE_SEQUENCE_ROOM < TRACE_LAST_START);
constexpr std::size_t TRACE_ROOM_END = TRACE_LAST_START - TRACE_SEQUENCE_ROOM;
extern TraceChar trace_lines[TRACE_BUFFER_SIZE];
extern PortTrace kelvo_trace;

// What the buffer holds, written out where a sequence opens, once it is
// past TRACE_ROOM_END.
// Out of line: every sequence of a recorded run opens with the test.
[[gnu::cold, gnu::noinline]] void write_trace_out();
inline void make_trace_room()
{
    if (kelvo_trace.end > trace_lines + TRACE_ROOM_END) [[unlikely]] {
        write_trace_out();
    }
}

// A port access recorded: inline, as every access of a traced run is, and
// with no test of its own, so that the lines of a pixel go at fixed places
// from one pointer (speed_traced_screen_24_bits holds what that saves over
// a test at every line). The room was made where the sequence opened; a
// run that broke the sinks' bound would have its sequence refused once the
// buffer is written out, as far as the buffer's last line reaches. Once
// the trace is given up (below), what is recorded is dropped.
template <TraceKind KIND>
inline void record_port_access(std::uint16_t port, std::uint16_t value)
{
    assert(kelvo_trace.end <= trace_lines + TRACE_LAST_START);
    // The line at its place in trace_lines, named as such: the compiler
    // then knows its stores for the buffer's alone, and keeps the device's
    // selection and counts, and the trace's end, where they are.
    const auto at = static_cast<std::size_t>(kelvo_trace.end - trace_lines);
    kelvo_trace.end = put_access_line<KIND>(&trace_lines[at], port, value);
}

// Any step of kelvo's, a CRT BIOS call too; nothing after the trace is
// given up.
void record_port_step(const TraceStep& step);

// Writes out what kelvo has recorded since the last sequence written out
// whole. Refused where it cannot be written (a full disk, a file size
// limit): the trace is then cut back to that sequence's end, and the
// sequence's lines dropped. Busy where a signal came while the reader of a
// FIFO kept the trace waiting: the trace is then given up, nothing more is
// recorded, and the signal can end the run.
BoardResult write_port_trace(PortTrace& trace);

// A library host's trace: whether it has room for a line, and its lines
// written out, waiting for a slow reader as long as it takes. Refused
// where they cannot all be written: the trace is then cut back to its
// last whole line written, and keeps in its buffer the lines not written,
// for the next try.
inline bool host_trace_has_room(const PortTrace& trace) { return trace.end <= trace.room_end; }
BoardResult write_host_trace(PortTrace& trace);

// What became of the lines of kelvo's sequence just ended, and so of the
// sequence on the board. Kelvo waits for a slow reader of a FIFO only
// while an ending signal can break the wait off: with them held, as the
// reset that ends a run runs, its lines go where there is room at once.
enum class SequenceLines {
    written,     // the board takes the sequence (also once the trace has
                 // ended, as said below)
    lost,        // cannot be written (board_refusal says why): the board
                 // does not take it, and the run ends as a board fault
    broken_off,  // a slow reader kept them waiting when a signal came or
                 // had come within the sequence: the board does not take
                 // it, and the signal ends the run
    left_out,    // the ending signals are held, so this is the run's last
                 // sequence: the board takes it, and the trace ends before
                 // it (said once, then nothing more is written)
};
SequenceLines write_sequence_lines();
// The flag of kelvo's sequence being recorded (board/platform.hpp): a wait
// for room ends once it says a signal is held for the sequence's end.
extern const volatile std::sig_atomic_t* trace_sequence_running;

// Closes the trace: nothing more is recorded until it is opened again.
void stop_port_trace(PortTrace& trace);

// The calls recorded in kelvo's trace, then made on the board's own CRT
// BIOS.
using RecordingCrtBios = CrtBiosRecorder<record_port_step>;
