#include "sim/trace_format.hpp"

#include <cstring>

namespace {

struct BiosName {
    std::string_view name;
    BiosCall call;
};

constexpr BiosName BIOS_NAMES[] = {
    {"start_text_display", BiosCall::start_text_display},
    {"stop_text_display", BiosCall::stop_text_display},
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

struct AccessForm {
    std::string_view word;
    TraceKind kind;
    std::size_t value_digits;
};

// In the order of TraceKind, which indexes it.
constexpr AccessForm ACCESS_FORMS[] = {
    {"outb", TraceKind::out_byte, 2},
    {"outw", TraceKind::out_word, 4},
    {"inb", TraceKind::in_byte, 2},
};
static_assert(ACCESS_FORMS[static_cast<int>(TraceKind::out_byte)].kind == TraceKind::out_byte &&
              ACCESS_FORMS[static_cast<int>(TraceKind::out_word)].kind == TraceKind::out_word &&
              ACCESS_FORMS[static_cast<int>(TraceKind::in_byte)].kind == TraceKind::in_byte);

// The two digits of every byte, so that a value is written a byte at a
// time.
struct HexPairs {
    char digits[256][2];
};

constexpr HexPairs HEX_PAIRS = [] {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    HexPairs pairs{};
    for (int byte = 0; byte < 256; ++byte) {
        pairs.digits[byte][0] = DIGITS[byte >> 4];
        pairs.digits[byte][1] = DIGITS[byte & 0xF];
    }
    return pairs;
}();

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
            shown.append(HEX_PAIRS.digits[byte], 2);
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
    why = "not a line of a trace (outb, outw, inb, bios, or # for a comment)";
    return TraceLine::bad;
}

std::size_t format_trace_line(const TraceStep& step, char* line)
{
    std::size_t length = 0;
    const auto put = [&](std::string_view text) {
        std::memcpy(line + length, text.data(), text.size());
        length += text.size();
    };
    const auto put_byte = [&](unsigned byte) {
        std::memcpy(line + length, HEX_PAIRS.digits[byte & 0xFF], 2);
        length += 2;
    };
    if (step.kind == TraceKind::bios) {
        put("bios ");
        for (const BiosName& bios : BIOS_NAMES) {
            if (bios.call == step.call) {
                put(bios.name);
            }
        }
        return length;
    }
    const AccessForm& form = ACCESS_FORMS[static_cast<int>(step.kind)];
    put(form.word);
    put(" ");
    put_byte(step.port >> 8);
    put_byte(step.port);
    put(" ");
    if (form.value_digits == 4) {
        put_byte(step.value >> 8);
    }
    put_byte(step.value);
    return length;
}
