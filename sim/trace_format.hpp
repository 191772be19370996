// The port trace: a line of text for each port access and CRT BIOS call a
// program makes on the board, after a first line that names the format.
//   outb PPPP VV     a byte written      outw PPPP VVVV   a word written
//   inb PPPP VV      a byte read, and what it gave
//   bios NAME        a CRT BIOS call
// Upper-case hexadecimal of fixed width; lines starting with # are
// comments, blank lines (or of spaces and tabs alone) nothing. Every line
// ends in \n, the last too: one without it was cut short.
#pragma once

#include "board/platform.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

// Makes the call a bios line names.
void make_bios_call(CrtBios& bios, BiosCall call);

enum class TraceLine { step, nothing, bad };

// Why a line written with a carriage return, as Windows ends its lines, is
// no line of a trace.
constexpr char TRACE_CARRIAGE_RETURN[] = "the line holds a carriage return (\\r); a trace's lines end in \\n alone";

// What text, one line without its end, is; for a bad line, why says what
// is wrong with it.
TraceLine parse_trace_line(std::string_view text, TraceStep& step, std::string& why);

// The longest line, without its end: "bios stop_graphics_display".
constexpr std::size_t TRACE_LINE_MAX = 26;

// A character of a trace as it is recorded: a type of its own, which unlike
// char cannot alias the board or the device, so that the device's
// selection and counts stay in registers across the lines of a row.
enum class TraceChar : char {};

struct TraceHexPairs {
    TraceChar digits[256][2];
};

// The two digits of every byte, so that a value is written a byte at a
// time.
constexpr TraceHexPairs TRACE_HEX_PAIRS = [] {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    TraceHexPairs pairs{};
    for (int byte = 0; byte < 256; ++byte) {
        pairs.digits[byte][0] = TraceChar{DIGITS[byte >> 4]};
        pairs.digits[byte][1] = TraceChar{DIGITS[byte & 0xF]};
    }
    return pairs;
}();

// The four digits of every word below 1024, for the screen's columns and
// rows that nearly every word written is: a word's digits then take one
// load where by pairs they take four, and a shift and an or each.
constexpr int TRACE_SHORT_WORDS = 1024;
struct TraceWordDigits {
    TraceChar digits[TRACE_SHORT_WORDS][4];
};
constexpr TraceWordDigits TRACE_WORD_DIGITS = [] {
    TraceWordDigits words{};
    for (int word = 0; word < TRACE_SHORT_WORDS; ++word) {
        for (int digit = 0; digit < 2; ++digit) {
            words.digits[word][digit] = TRACE_HEX_PAIRS.digits[word >> 8][digit];
            words.digits[word][2 + digit] = TRACE_HEX_PAIRS.digits[word & 0xFF][digit];
        }
    }
    return words;
}();

// Writes the line of a port access of KIND, its end included, at line
// (room for TRACE_LINE_MAX + 1); gives where it ends. Always inline, so
// that recording one an access costs a few stores, the port's digits
// folded where the port is known; no heap, no locale as stdio would have.
// (The screen clears left it out of line: a traced 640 x 400 picture of 24
// bits then cost 1.9 M instructions more.)
template <TraceKind KIND>
[[gnu::always_inline]] inline TraceChar* put_access_line(TraceChar* line, std::uint16_t port, std::uint16_t value)
{
    static_assert(KIND != TraceKind::bios);
    // The word a store each, not a loop: the compiler would make that a
    // memcpy, which may change anything, the device's registers too.
    const auto put_word = [&line]<std::size_t... I>(const char* word, std::index_sequence<I...>)
    {
        ((line[I] = TraceChar{word[I]}), ...);
        line += sizeof...(I);
    };
    if constexpr (KIND == TraceKind::in_byte) {
        put_word("inb ", std::make_index_sequence<4>{});
    } else {
        put_word(KIND == TraceKind::out_byte ? "outb " : "outw ", std::make_index_sequence<5>{});
    }
    const auto put_byte = [&line](unsigned byte) {
        *line++ = TRACE_HEX_PAIRS.digits[byte & 0xFF][0];
        *line++ = TRACE_HEX_PAIRS.digits[byte & 0xFF][1];
    };
    put_byte(port >> 8);
    put_byte(port);
    *line++ = TraceChar{' '};
    if constexpr (KIND == TraceKind::out_word) {
        if (value < TRACE_SHORT_WORDS) {
            const TraceChar* digits = TRACE_WORD_DIGITS.digits[value];
            line[0] = digits[0];
            line[1] = digits[1];
            line[2] = digits[2];
            line[3] = digits[3];
            line += 4;
        } else {
            put_byte(value >> 8u);
            put_byte(value);
        }
    } else {
        put_byte(value);
    }
    *line++ = TraceChar{'\n'};
    return line;
}

// Writes the line for step, its end included, at line (room for
// TRACE_LINE_MAX + 1); gives where it ends.
TraceChar* format_trace_line(const TraceStep& step, TraceChar* line);
