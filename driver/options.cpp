#include "driver/options.hpp"

#include "driver/exits.hpp"

#include <stdint.h>

ViewOptions view_options;

namespace {

enum class Effect { set_flag, set_brightness, help, resident_refusal };

struct OptionLetter {
    char letter;
    Effect effect;
    int16_t ViewOptions::*flag;  // the flag set, for set_flag
    uint16_t brightness;         // the value set, for set_brightness
    // The letter is refused while any of these is set (null ends the list).
    int16_t ViewOptions::*refused_when[3];
};

// "Oi, this isn't one of Yuramu-ya's resident programs", in Shift-JIS.
constexpr char RESIDENT_MESSAGE[] =
    "\x82\xb1\x82\xe7\x82\xb1\x82\xe7\x81\x41\x82\xe4\x82\xe7\x82\xde\x89\xae\x82\xcc"
    "\x8f\xed\x92\x93\x82\xc0\x82\xe1\x82\xc8\x82\xa2\x82\xc1\x82\xc4";

constexpr OptionLetter OPTION_TABLE[] = {
    {'c', Effect::set_flag, &ViewOptions::center, 0, {&ViewOptions::tiling, &ViewOptions::upper, &ViewOptions::lower}},
    {'u', Effect::set_flag, &ViewOptions::upper, 0, {&ViewOptions::tiling, &ViewOptions::center, &ViewOptions::lower}},
    {'l', Effect::set_flag, &ViewOptions::lower, 0, {&ViewOptions::tiling, &ViewOptions::center, &ViewOptions::upper}},
    {'t', Effect::set_flag, &ViewOptions::tiling, 0, {&ViewOptions::center, &ViewOptions::upper, &ViewOptions::lower}},
    {'b', Effect::set_flag, &ViewOptions::double_size, 0, {&ViewOptions::quarter_size}},
    {'s', Effect::set_flag, &ViewOptions::quarter_size, 0, {&ViewOptions::double_size}},
    {'h', Effect::set_brightness, nullptr, 50, {}},
    {'q', Effect::set_brightness, nullptr, 25, {}},
    {'i', Effect::set_flag, &ViewOptions::show_info, 0, {}},
    {'x', Effect::set_flag, &ViewOptions::hex_palette, 0, {}},
    {'U', Effect::set_flag, &ViewOptions::no_display, 0, {}},
    {'m', Effect::set_flag, &ViewOptions::palette_chart, 0, {}},
    {'y', Effect::set_flag, &ViewOptions::show_progress, 0, {}},
    {'z', Effect::set_flag, &ViewOptions::keep_frame, 0, {}},
    {'?', Effect::help, nullptr, 0, {}},
    {'r', Effect::resident_refusal, nullptr, 0, {}},
};

constexpr uint16_t DEFAULT_BRIGHTNESS = 100;

const OptionLetter* find_option(char letter)
{
    for (const OptionLetter& option : OPTION_TABLE) {
        if (option.letter == letter) {
            return &option;
        }
    }
    return nullptr;
}

bool refused_now(const OptionLetter& option)
{
    for (int16_t ViewOptions::*flag : option.refused_when) {
        if (flag != nullptr && view_options.*flag != 0) {
            return true;
        }
    }
    return option.effect == Effect::set_brightness && view_options.brightness != DEFAULT_BRIGHTNESS;
}

void act_on_letter(char letter)
{
    // Only "U" keeps its case: -U and -u are different options.
    if (letter != 'U' && letter >= 'A' && letter <= 'Z') {
        letter = static_cast<char>(letter - 'A' + 'a');
    }
    const OptionLetter* option = find_option(letter);
    if (option == nullptr || refused_now(*option)) {
        show_usage();
    }
    switch (option->effect) {
    case Effect::set_flag:
        view_options.*(option->flag) = 1;
        break;
    case Effect::set_brightness:
        view_options.brightness = option->brightness;
        break;
    case Effect::help:
        show_help();
    case Effect::resident_refusal:
        report_error(RESIDENT_MESSAGE);
    }
}

bool is_lead_byte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
bool is_trail_byte(unsigned char byte) { return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC); }

// True when the last path component has a dot. The second byte of a
// double-byte character is never a separator, even when it is 0x5C.
bool last_component_has_dot(const char* name)
{
    bool dot_seen = false;
    const auto* byte = reinterpret_cast<const unsigned char*>(name);
    while (*byte != 0) {
        if (is_lead_byte(byte[0]) && is_trail_byte(byte[1])) {
            byte += 2;
            continue;
        }
        if (*byte == '/' || *byte == '\\') {
            dot_seen = false;
        } else if (*byte == '.') {
            dot_seen = true;
        }
        ++byte;
    }
    return dot_seen;
}

}  // namespace

int parse_options(char* const* argv)
{
    for (int index = 1; argv[index] != nullptr; ++index) {
        const char* argument = argv[index];
        if (argument[0] != '-') {
            return index;
        }
        for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
            act_on_letter(*letter);
        }
    }
    return -1;
}

void complete_file_name(const char* argument, char (&name)[FILE_NAME_SIZE])
{
    constexpr char EXTENSION[] = ".bmp";
    const size_t length = __builtin_strlen(argument);
    const bool needs_extension = !last_component_has_dot(argument);
    const size_t completed_length = length + (needs_extension ? sizeof EXTENSION - 1 : 0);
    if (completed_length + 1 > FILE_NAME_SIZE) {
        report_error("File name too long");
    }
    __builtin_memcpy(name, argument, length + 1);
    if (needs_extension) {
        __builtin_memcpy(name + length, EXTENSION, sizeof EXTENSION);
    }
}

void apply_brightness_argument(const char* argument)
{
    if (argument[0] == '\0') {
        return;
    }
    // Any number past this one gives more than 100 % at every brightness the
    // flags can leave, so stopping there keeps the product exact.
    constexpr int64_t NUMBER_CAP = 1'000'000;
    const char* byte = argument;
    while (*byte == ' ' || *byte == '\t') {
        ++byte;
    }
    int64_t sign = 1;
    if (*byte == '+' || *byte == '-') {
        sign = *byte == '-' ? -1 : 1;
        ++byte;
    }
    int64_t number = 0;
    for (; *byte >= '0' && *byte <= '9'; ++byte) {
        if (number < NUMBER_CAP) {
            number = number * 10 + (*byte - '0');
        }
    }
    const int64_t result = sign * number * view_options.brightness / 100;
    if (result < 1 || result > 100) {
        report_error("brightness?");
    }
    view_options.brightness = static_cast<uint16_t>(result);
}
