// The viewer's system in a web page: the file the page handed over, the
// console as bytes the page shows, the break as a button, and the end as a
// return to the page.
#include "board/system.hpp"
#include "web/page.hpp"
#include "web/run.hpp"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emscripten.h>

namespace {

// As Linux numbers them, so that a run ended by one ends as a shell
// reports it there.
constexpr int BREAK_NUMBER = 2;

// The one file the page hands over: its name and bytes, the page's until
// the run ends.
const char* handed_name = nullptr;
const unsigned char* handed_bytes = nullptr;
std::size_t handed_size = 0;

// Reads go through the viewer's buffer, as stdio's would: the platform
// copies from the page's bytes, which is all the buffer would do.
struct HandedFile {
    std::uint64_t at;  // past the end after a seek there, as stdio allows
    bool ended;
};
HandedFile handed_file;
bool handed_open = false;

// Set while the viewer holds the ending signals: a break then waits.
bool breaks_held = false;
bool break_pending = false;
// The break, once taken, is not taken again while its reset runs.
bool break_taken = false;

constexpr std::size_t FORMATTED_SIZE = 1024;

void write_formatted(int stream, const char* format, va_list arguments)
{
    char text[FORMATTED_SIZE];
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    if (length < 0) {
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof text) {
        page_write(stream, text, static_cast<std::size_t>(length));
        return;
    }
    // Longer than the buffer (a long file name): formatted again whole.
    char* whole = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (whole == nullptr) {
        page_write(stream, text, sizeof text - 1);
        return;
    }
    va_list again;
    va_copy(again, arguments);
    std::vsnprintf(whole, static_cast<std::size_t>(length) + 1, format, again);
    va_end(again);
    page_write(stream, whole, static_cast<std::size_t>(length));
    std::free(whole);
}

[[noreturn]] void end_run(int status)
{
    hand_run_over(status);
    std::exit(status);
}

}  // namespace

struct InputFile {};

// The page's call before the run: the file handed over under its name.
extern "C" EMSCRIPTEN_KEEPALIVE void kelvo_web_hand_file(const char* name, const unsigned char* bytes, std::size_t size)
{
    handed_name = name;
    handed_bytes = bytes;
    handed_size = size;
}

void take_page_break(bool asked)
{
    if (asked) {
        break_pending = true;
    }
    if (break_pending && !breaks_held && !break_taken) {
        break_taken = true;
        on_user_break(BREAK_NUMBER);
    }
}

bool start_process() { return true; }

InputFile* open_input(const char* name, char*, std::size_t)
{
    if (handed_open || handed_name == nullptr || std::strcmp(name, handed_name) != 0) {
        return nullptr;
    }
    handed_file = {.at = 0, .ended = false};
    handed_open = true;
    return reinterpret_cast<InputFile*>(&handed_file);
}

std::size_t read_input(InputFile*, void* bytes, std::size_t size)
{
    const std::uint64_t left = handed_file.at < handed_size ? handed_size - handed_file.at : 0;
    const std::size_t taken = size < left ? size : static_cast<std::size_t>(left);
    std::memcpy(bytes, handed_bytes + handed_file.at, taken);
    handed_file.at += taken;
    if (taken < size) {
        handed_file.ended = true;
    }
    return taken;
}

// As fseek: past the end is allowed (a read there gives nothing), before
// the start or past what a long holds is not; the end is forgotten.
bool seek_input(InputFile*, long offset, SeekFrom from)
{
    const long long base = from == SeekFrom::start ? 0 : static_cast<long long>(handed_file.at);
    const long long target = base + offset;
    if (target < 0 || target > LONG_MAX) {
        return false;
    }
    handed_file.at = static_cast<std::uint64_t>(target);
    handed_file.ended = false;
    return true;
}

bool input_ended(InputFile*) { return handed_file.ended; }

void close_input(InputFile*) { handed_open = false; }

void write_output(const char* text) { page_write(1, text, std::strlen(text)); }

void write_error(const char* text) { page_write(2, text, std::strlen(text)); }

void print_output(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write_formatted(1, format, arguments);
    va_end(arguments);
}

void print_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write_formatted(2, format, arguments);
    va_end(arguments);
}

void format_text(char* text, std::size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, size, format, arguments);
    va_end(arguments);
}

void write_error_now(const char* text, std::size_t length) { page_write(2, text, length); }

// The page takes every byte.
void note_output_lost() {}
const char* output_lost_reason() { return nullptr; }

void hold_ending_signals() { breaks_held = true; }

void with_ending_signals_held(void (*work)(void*), void* context)
{
    const bool held_before = breaks_held;
    breaks_held = true;
    work(context);
    breaks_held = held_before;
}

// The platform's ends, the only ends of kelvo's run in the page: the board
// and the trace handed to the page, and the instance left.
void exit_process(int status) { end_run(status); }

void exit_process_now(int status) { end_run(status); }

// There are no signals but the break, which is kelvo's own; any other
// ends the run as a shell reports a death by it.
void end_by_signal(int signal_number) { end_run(128 + signal_number); }

void raise_held_signal(int signal_number)
{
    if (signal_number == BREAK_NUMBER) {
        on_user_break(signal_number);
    } else {
        on_ending_signal(signal_number);
    }
    end_run(128 + signal_number);
}
