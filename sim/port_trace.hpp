// The record a traced kelvo run keeps of every port access and CRT BIOS
// call it makes, appended in the trace format (sim/trace_format.hpp) to the
// file LUMARCA_TRACE names.
//
// The lines gather in a large buffer that is written out at the end of
// every outermost sequence of accesses, before the sequence is over for a
// signal handler: the file then holds whole sequences, up to the last the
// board has finished, whatever ends the run (even SIGKILL), and a
// handler's own sequence never meets a write half done. Only a sequence
// longer than the buffer is written out as it fills.
#pragma once

#include "board/platform.hpp"
#include "sim/result.hpp"
#include "sim/trace_format.hpp"

// Opens path to append to, writing the trace's first line when the file is
// empty; refused when it cannot, or when path names the board's own state
// file, open at board_descriptor.
BoardResult start_port_trace(const char* path, int board_descriptor);

// A sequence longer than the buffer is written out as it fills; a failure
// then ends the run as a board fault.
void record_port_step(const TraceStep& step);

// Writes out what has been recorded; refused when it cannot (a full disk).
BoardResult write_port_trace();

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
