// The port trace: a line of text for each port access and CRT BIOS call a
// program makes on the board, after a first line that names the format.
//   outb PPPP VV     a byte written      outw PPPP VVVV   a word written
//   inb PPPP VV      a byte read, and what it gave
//   bios NAME        a CRT BIOS call
//   reset KIND       the board reset: power_on, or bus (the host's reset line)
// A reader that predates a line's word refuses the trace at that line, with
// its words: a step is never misread, and the first line stays the same.
// Upper-case hexadecimal of fixed width; lines starting with # are
// comments, blank lines (or of spaces and tabs alone) nothing. Every line
// ends in \n, the last too: one without it was cut short.
#pragma once

#include "board/platform.hpp"
#include "sim/board_state.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

constexpr std::string_view TRACE_HEADER = "# lumarca trace 1";

enum class TraceKind { out_byte, out_word, in_byte, bios, reset };

enum class BiosCall { start_text_display, stop_text_display, start_graphics_display, stop_graphics_display };

struct TraceStep {
    TraceKind kind = TraceKind::out_byte;
    std::uint16_t port = 0;
    std::uint16_t value = 0;
    BiosCall call = BiosCall::start_text_display;
    BoardReset reset = BoardReset::power_on;
    bool operator==(const TraceStep&) const = default;
};

// Makes the call a bios line names.
void make_bios_call(CrtBios& bios, BiosCall call);

enum class TraceLine { step, nothing, bad };

// Why a line written with a carriage return, as Windows ends its lines, is
// no line of a trace.
constexpr char TRACE_CARRIAGE_RETURN[] = "the line holds a carriage return (\\r); a trace's lines end in \\n alone";

// What text, one line without its end, is; for a bad line, why says what
// is wrong with it.
TraceLine parse_trace_line(std::string_view text, TraceStep& step, std::string& why);

// The longest line, without its end: "bios start_graphics_display".
constexpr std::size_t TRACE_LINE_MAX = 27;

// A character of a trace as it is recorded: a type of its own, not char,
// so that a line is not taken for a C string or a frame's byte unasked. As
// for the frame's Intensity (sim/board_state.hpp), it guarantees nothing
// for speed: with char here kelvo executes the same instructions, but for
// a few of the padding (speed_traced_screen_24_bits).
enum class TraceChar : char {};

// The digits of a value packed into an integer, the first in its lowest
// byte: read from their table as one word, and stored (below) as one. Read
// as characters, each would wait for the line's stores before it, any of
// which might have changed it.
using TraceHexPair = std::uint16_t;
using TraceHexQuad = std::uint32_t;

// The two digits of every byte.
struct TraceHexPairs {
    TraceHexPair of[256];
};
constexpr TraceHexPairs TRACE_HEX_PAIRS = [] {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    TraceHexPairs pairs{};
    for (int byte = 0; byte < 256; ++byte) {
        pairs.of[byte] = static_cast<TraceHexPair>(DIGITS[byte >> 4] | DIGITS[byte & 0xF] << 8);
    }
    return pairs;
}();

// The four digits of every word below 1024, for the screen's columns and
// rows that nearly every word written is: a word's digits then take one
// load where by pairs they take two, and a shift and a mask.
constexpr int TRACE_SHORT_WORDS = 1024;
struct TraceWordDigits {
    TraceHexQuad of[TRACE_SHORT_WORDS];
};
constexpr TraceWordDigits TRACE_WORD_DIGITS = [] {
    TraceWordDigits words{};
    for (int word = 0; word < TRACE_SHORT_WORDS; ++word) {
        const TraceHexQuad high = TRACE_HEX_PAIRS.of[word >> 8];
        const TraceHexQuad low = TRACE_HEX_PAIRS.of[word & 0xFF];
        words.of[word] = high | low << 16;
    }
    return words;
}();

// Stores the digits at line, a byte of the word each, which the compiler
// joins into one store; gives where they end.
template <typename Packed>
[[gnu::always_inline]] inline TraceChar* put_trace_digits(TraceChar* line, Packed digits)
{
    [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        ((line[I] = TraceChar{static_cast<char>(digits >> (8 * I))}), ...);
    }
    (std::make_index_sequence<sizeof(Packed)>{});
    return line + sizeof(Packed);
}

// Writes the line of a port access of KIND, its end included, at line
// (room for TRACE_LINE_MAX + 1); gives where it ends. Always inline, so
// that recording one an access costs a few stores, the port's digits
// folded where the port is known; no heap, no locale as stdio would have.
// (The screen clears once left it out of line, at the cost docs/speed.md
// gives; speed_traced_screen_24_bits holds it.)
template <TraceKind KIND>
[[gnu::always_inline]] inline TraceChar* put_access_line(TraceChar* line, std::uint16_t port, std::uint16_t value)
{
    static_assert(KIND != TraceKind::bios && KIND != TraceKind::reset);
    constexpr std::string_view NAME = KIND == TraceKind::in_byte    ? "inb "
                                      : KIND == TraceKind::out_byte ? "outb "
                                                                    : "outw ";
    [&]<std::size_t... I>(std::index_sequence<I...>) { ((line[I] = TraceChar{NAME[I]}), ...); }
    (std::make_index_sequence<NAME.size()>{});
    line += NAME.size();
    line = put_trace_digits(line, TRACE_HEX_PAIRS.of[port >> 8]);
    line = put_trace_digits(line, TRACE_HEX_PAIRS.of[port & 0xFF]);
    *line++ = TraceChar{' '};
    if constexpr (KIND == TraceKind::out_word) {
        if (value < TRACE_SHORT_WORDS) {
            line = put_trace_digits(line, TRACE_WORD_DIGITS.of[value]);
        } else {
            line = put_trace_digits(line, TRACE_HEX_PAIRS.of[value >> 8]);
            line = put_trace_digits(line, TRACE_HEX_PAIRS.of[value & 0xFF]);
        }
    } else {
        line = put_trace_digits(line, TRACE_HEX_PAIRS.of[value & 0xFF]);
    }
    *line++ = TraceChar{'\n'};
    return line;
}

// Writes the line for step, its end included, at line (room for
// TRACE_LINE_MAX + 1); gives where it ends.
TraceChar* format_trace_line(const TraceStep& step, TraceChar* line);

// A CRT BIOS whose calls are recorded by RECORD, then made on the board's
// own.
template <void (*RECORD)(const TraceStep&)>
class CrtBiosRecorder final : public CrtBios {
public:
    explicit CrtBiosRecorder(CrtBios& bios) : bios_(bios) {}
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
    void start_graphics_display() override
    {
        record(BiosCall::start_graphics_display);
        bios_.start_graphics_display();
    }
    void stop_graphics_display() override
    {
        record(BiosCall::stop_graphics_display);
        bios_.stop_graphics_display();
    }

private:
    static void record(BiosCall call) { RECORD({.kind = TraceKind::bios, .call = call}); }
    CrtBios& bios_;
};
