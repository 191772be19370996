#include "trace/trace_format.hpp"

#include <cstring>

namespace {

struct BiosName {
    std::string_view name;
    BiosCall call;
};

constexpr BiosName BIOS_NAMES[] = {
    {"start_text_display", BiosCall::start_text_display},
    {"stop_text_display", BiosCall::stop_text_display},
    {"start_graphics_display", BiosCall::start_graphics_display},
    {"stop_graphics_display", BiosCall::stop_graphics_display},
};

// Exactly digits upper-case hexadecimal digits.
bool parse_hex(std::string_view text, std::size_t digits, std::uint16_t& value)
{
    if (text.size() != digits) {
        return false;
    }
    value = 0;
    for (char digit : text) {
        const bool decimal = digit >= '0' && digit <= '9';
        const bool letter = digit >= 'A' && digit <= 'F';
        if (!decimal && !letter) {
            return false;
        }
        value = static_cast<std::uint16_t>(value << 4 | (decimal ? digit - '0' : digit - 'A' + 10));
    }
    return true;
}

struct ResetName {
    std::string_view name;
    BoardReset reset;
};

constexpr ResetName RESET_NAMES[] = {
    {"power_on", BoardReset::power_on},
    {"bus", BoardReset::bus},
};

struct AccessForm {
    std::string_view word;
    TraceKind kind;
    std::size_t value_digits;
};

constexpr AccessForm ACCESS_FORMS[] = {
    {"outb", TraceKind::out_byte, 2},
    {"outw", TraceKind::out_word, 4},
    {"inb", TraceKind::in_byte, 2},
};

// A text from the file as a message may show it: a byte that is not
// printable ASCII, which could steer the terminal, as \xHH.
std::string printable(std::string_view text)
{
    std::string shown;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            shown += "\\x";
            constexpr char DIGITS[] = "0123456789ABCDEF";
            shown += DIGITS[byte >> 4];
            shown += DIGITS[byte & 0xF];
        }
    }
    return shown;
}

}  // namespace

TraceLine parse_trace_line(std::string_view text, TraceStep& step, std::string& why)
{
    if (text.find_first_not_of(" \t") == std::string_view::npos || text.front() == '#') {
        return TraceLine::nothing;
    }
    if (text.find('\r') != std::string_view::npos) {
        why = TRACE_CARRIAGE_RETURN;
        return TraceLine::bad;
    }
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    step = TraceStep{};
    if (word == "bios") {
        for (const BiosName& bios : BIOS_NAMES) {
            if (rest == bios.name) {
                step.kind = TraceKind::bios;
                step.call = bios.call;
                return TraceLine::step;
            }
        }
        why = "no such CRT BIOS call '" + printable(rest) + "'";
        return TraceLine::bad;
    }
    if (word == "reset") {
        for (const ResetName& reset : RESET_NAMES) {
            if (rest == reset.name) {
                step.kind = TraceKind::reset;
                step.reset = reset.reset;
                return TraceLine::step;
            }
        }
        why = "no such reset '" + printable(rest) + "' (power_on or bus)";
        return TraceLine::bad;
    }
    for (const AccessForm& form : ACCESS_FORMS) {
        if (word != form.word) {
            continue;
        }
        const std::size_t between = rest.find(' ');
        if (between == std::string_view::npos || !parse_hex(rest.substr(0, between), 4, step.port) ||
            !parse_hex(rest.substr(between + 1), form.value_digits, step.value)) {
            why = std::string(form.word) + " takes a port of 4 and a value of " + std::to_string(form.value_digits) +
                  " upper-case hexadecimal digits";
            return TraceLine::bad;
        }
        step.kind = form.kind;
        return TraceLine::step;
    }
    why = "not a line of a trace (outb, outw, inb, bios, reset, or # for a comment)";
    return TraceLine::bad;
}

TraceChar* format_trace_line(const TraceStep& step, TraceChar* line)
{
    switch (step.kind) {
    case TraceKind::out_byte:
        return put_access_line<TraceKind::out_byte>(line, step.port, step.value);
    case TraceKind::out_word:
        return put_access_line<TraceKind::out_word>(line, step.port, step.value);
    case TraceKind::in_byte:
        return put_access_line<TraceKind::in_byte>(line, step.port, step.value);
    case TraceKind::bios:
    case TraceKind::reset:
        break;
    }
    const auto put = [&line](std::string_view text) {
        for (char c : text) {
            *line++ = TraceChar{c};
        }
    };
    if (step.kind == TraceKind::reset) {
        put("reset ");
        for (const ResetName& reset : RESET_NAMES) {
            if (reset.reset == step.reset) {
                put(reset.name);
            }
        }
        *line++ = TraceChar{'\n'};
        return line;
    }
    put("bios ");
    for (const BiosName& bios : BIOS_NAMES) {
        if (bios.call == step.call) {
            put(bios.name);
        }
    }
    *line++ = TraceChar{'\n'};
    return line;
}

void make_bios_call(CrtBios& bios, BiosCall call)
{
    switch (call) {
    case BiosCall::start_text_display:
        bios.start_text_display();
        break;
    case BiosCall::stop_text_display:
        bios.stop_text_display();
        break;
    case BiosCall::start_graphics_display:
        bios.start_graphics_display();
        break;
    case BiosCall::stop_graphics_display:
        bios.stop_graphics_display();
        break;
    }
}
