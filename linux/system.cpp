// The viewer's system on Linux: stdio for the file and the console, POSIX
// signals for the break key and the other ending signals.
#include "board/system.hpp"
#include "board/platform.hpp"
#include "linux/input_file.hpp"
#include "os/raw_write.hpp"
#include "os/signals.hpp"
#include "os/standard_descriptors.hpp"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <unistd.h>

static_assert(std::is_same_v<std::sig_atomic_t, SignalFlag>);

namespace {

// Why standard output failed, once it has; 0 until then.
int standard_output_error = 0;

std::FILE* stream_of(InputFile* file) { return reinterpret_cast<std::FILE*>(file); }

}  // namespace

bool start_process()
{
    if (keep_standard_descriptors_open()) {
        standard_output_error = EBADF;
    }
    // The handlers return while a board sequence runs (the signal waits for
    // its end): a read they interrupt goes on rather than failing.
    if (!catch_ending_signal(SIGINT, on_user_break, SA_RESTART)) {
        return false;
    }
    for (int signal_number : ENDING_SIGNALS) {
        if (signal_number != SIGINT) {
            catch_ending_signal(signal_number, on_ending_signal, SA_RESTART);
        }
    }
    // Standard output is written through at once, so that it keeps its place
    // among the colour escapes of the error stream on a console or a pipe.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Console write errors are ignored, a closed pipe included. A file size
    // limit makes a write fail (EFBIG) rather than end the run, so that
    // the board's creation can refuse with the reason.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

InputFile* open_input(const char* name, char* buffer, std::size_t size)
{
    std::FILE* stream = std::fopen(name, "rb");
    if (stream != nullptr) {
        std::setvbuf(stream, buffer, _IOFBF, size);
    }
    return input_file(stream);
}

std::size_t read_input(InputFile* file, void* bytes, std::size_t size)
{
    return std::fread(bytes, 1, size, stream_of(file));
}

bool seek_input(InputFile* file, long offset, SeekFrom from)
{
    return std::fseek(stream_of(file), offset, from == SeekFrom::start ? SEEK_SET : SEEK_CUR) == 0;
}

bool input_ended(InputFile* file) { return std::feof(stream_of(file)) != 0; }

void close_input(InputFile* file) { std::fclose(stream_of(file)); }

void write_output(const char* text) { std::fputs(text, stdout); }

void write_error(const char* text) { std::fputs(text, stderr); }

void print_output(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

void print_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void format_text(char* text, std::size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, size, format, arguments);
    va_end(arguments);
}

void write_error_now(const char* text, std::size_t length) { write_error_raw(text, length); }

void note_output_lost()
{
    if (standard_output_error == 0 && std::ferror(stdout) != 0) {
        standard_output_error = errno != 0 ? errno : EIO;
    }
}

const char* output_lost_reason()
{
    note_output_lost();
    if (standard_output_error == 0 || standard_output_error == EPIPE) {
        return nullptr;
    }
    return std::strerror(standard_output_error);
}

void hold_ending_signals()
{
    const sigset_t ending = ending_signal_set();
    sigprocmask(SIG_BLOCK, &ending, nullptr);
}

void with_ending_signals_held(void (*work)(void*), void* context)
{
    const SignalsHeld held(ending_signal_set());
    work(context);
}

// The platform's ends, the only ends of kelvo's process on Linux
// (scripts/check-layers holds every other file of its to none).
void exit_process(int status) { std::exit(status); }

void exit_process_now(int status) { _exit(status); }

void end_by_signal(int signal_number)
{
    restore_default_action(signal_number);
    std::raise(signal_number);
    // A default that does not end the process ends it as a shell reports
    // a death by the signal.
    _exit(128 + signal_number);
}

void raise_held_signal(int signal_number)
{
    std::raise(signal_number);
    std::_Exit(128 + signal_number);
}
