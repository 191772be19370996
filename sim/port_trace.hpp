// The record a traced kelvo run keeps of every port access and CRT BIOS
// call it makes, appended in the trace format (sim/trace_format.hpp) to the
// file LUMARCA_TRACE names.
//
// The lines gather in a large buffer that is written out at the end of
// every outermost sequence of accesses, before the board takes the
// sequence (sim/ports.cpp): whatever ends the run, even SIGKILL, the trace
// then holds at least what the board holds. Only a sequence longer than
// the buffer is written out as it fills.
#pragma once

#include "board/platform.hpp"
#include "sim/result.hpp"
#include "sim/trace_format.hpp"

// Opens path to append to, before the board is taken and without waiting:
// a FIFO that nobody reads is refused at once, and so are the board's own
// state file at board_path and a file that holds anything but a trace,
// which are left as they are.
BoardResult open_port_trace(const char* path, const char* board_path);

// Once the board is held (so that of two runs only the first finds an empty
// file): refuses the board's own state file, open at board_descriptor (-1
// for a board with no file);
// writes the first line where the file is empty, and cuts a trace that
// ends inside a line back to its last whole line.
BoardResult start_port_trace(int board_descriptor);

// The lines recorded and not yet written out: the next goes at end; one
// that starts past last_start must wait for the buffer to be written out.
struct TraceBuffer {
    TraceChar* end;
    TraceChar* last_start;
};
extern TraceBuffer trace_buffer;

// Writes out what the buffer holds, before it overflows (a sequence longer
// than the buffer).
[[gnu::cold]] void make_trace_room();

// A port access recorded: inline, as every access of a traced run is.
// Once the trace is given up (below), what is recorded is dropped.
template <TraceKind KIND>
inline void record_port_access(std::uint16_t port, std::uint16_t value)
{
    if (trace_buffer.end > trace_buffer.last_start) [[unlikely]] {
        make_trace_room();
    }
    trace_buffer.end = put_access_line<KIND>(trace_buffer.end, port, value);
}

// Any step, a CRT BIOS call too; nothing after the trace is given up.
void record_port_step(const TraceStep& step);

// Writes out what has been recorded since the last sequence written out
// whole. Refused where it cannot be written (a full disk, a file size
// limit): the trace is then cut back to that sequence's end, and the
// sequence's lines dropped. Busy where a signal came while the reader of a
// FIFO kept the trace waiting: the trace is then given up, nothing more is
// recorded, and the signal can end the run.
BoardResult write_port_trace();

// Closes the trace: nothing more is recorded until it is opened again.
void stop_port_trace();

// The calls recorded, then made on the board's own CRT BIOS.
class RecordingCrtBios final : public CrtBios {
public:
    explicit RecordingCrtBios(CrtBios& bios) : bios_(bios) {}
    void start_text_display() override
    {
        record(BiosCall::start_text_display);
        bios_.start_text_display();
    }
    void stop_text_display() override
    {
        record(BiosCall::stop_text_display);
        bios_.stop_text_display();
    }
    void stop_graphics_display() override
    {
        record(BiosCall::stop_graphics_display);
        bios_.stop_graphics_display();
    }

private:
    static void record(BiosCall call) { record_port_step({.kind = TraceKind::bios, .call = call}); }
    CrtBios& bios_;
};
