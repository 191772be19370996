// The port trace: a line of text for each port access and CRT BIOS call a
// program makes on the board, after a first line that names the format.
//   outb PPPP VV     a byte written      outw PPPP VVVV   a word written
//   inb PPPP VV      a byte read, and what it gave
//   bios NAME        a CRT BIOS call
// Upper-case hexadecimal of fixed width; lines starting with # are
// comments, blank lines (or of spaces and tabs alone) nothing. Every line
// ends in \n, the last too: one without it was cut short.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::string_view TRACE_HEADER = "# lumarca trace 1";

enum class TraceKind { out_byte, out_word, in_byte, bios };

enum class BiosCall { start_text_display, stop_text_display, stop_graphics_display };

struct TraceStep {
    TraceKind kind = TraceKind::out_byte;
    std::uint16_t port = 0;
    std::uint16_t value = 0;
    BiosCall call = BiosCall::start_text_display;
    bool operator==(const TraceStep&) const = default;
};

enum class TraceLine { step, nothing, bad };

// Why a line written with a carriage return, as Windows ends its lines, is
// no line of a trace.
constexpr char TRACE_CARRIAGE_RETURN[] = "the line holds a carriage return (\\r); a trace's lines end in \\n alone";

// What text, one line without its end, is; for a bad line, why says what
// is wrong with it.
TraceLine parse_trace_line(std::string_view text, TraceStep& step, std::string& why);

// The longest line, without its end: "bios stop_graphics_display".
constexpr std::size_t TRACE_LINE_MAX = 26;

// Writes the line for step, without its end, at line (room for
// TRACE_LINE_MAX); gives its length. Recording writes one a port access,
// so it uses no heap, and no locale as stdio would.
std::size_t format_trace_line(const TraceStep& step, char* line);
