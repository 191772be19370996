// kelvo: draws one BMP picture on the Lumarca board.
#include "bitmap/decode.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"
#include "os/signals.hpp"
#include "os/standard_descriptors.hpp"

#include <csignal>
#include <cstdio>

namespace {

constexpr std::size_t STREAM_BUFFER_SIZE = 0x3FFF;
// glibc takes the size only together with a buffer of the caller's.
char stream_buffer[STREAM_BUFFER_SIZE];

void install_signal_handlers()
{
    // The handlers return while a board sequence runs (the signal waits for
    // its end): a read they interrupt goes on rather than failing.
    if (!catch_ending_signal(SIGINT, on_user_break, SA_RESTART)) {
        report_error("Could not set SIGINT");
    }
    for (int signal_number : ENDING_SIGNALS) {
        if (signal_number != SIGINT) {
            catch_ending_signal(signal_number, on_ending_signal, SA_RESTART);
        }
    }
}

}  // namespace

int main(int, char** argv)
{
    if (keep_standard_descriptors_open()) {
        note_standard_output_closed();
    }
    install_signal_handlers();
    // Standard output is written through at once, so that it keeps its place
    // among the colour escapes of the error stream on a console or a pipe.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Console write errors are ignored, a closed pipe included. A file size
    // limit makes a write fail (EFBIG) rather than end the run, so that
    // the board's creation can refuse with the reason.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    const int file_argument = parse_options(argv);
    if (file_argument < 0) {
        show_usage();
    }
    char name[FILE_NAME_SIZE];
    complete_file_name(argv[file_argument], name);

    std::FILE* stream = std::fopen(name, "rb");
    if (stream == nullptr) {
        report_no_such_file(name);
    }
    std::setvbuf(stream, stream_buffer, _IOFBF, STREAM_BUFFER_SIZE);

    if (argv[file_argument + 1] != nullptr) {
        apply_brightness_argument(argv[file_argument + 1]);
    }

    // Deliberate: the screen clearing goes to the error stream, as every
    // colour escape does, so that a redirected standard output stays plain.
    std::fputs("\033[2J\033[23;1H", stderr);
    std::fputs("\n", stdout);
    if (view_options.show_info != 0) {
        std::printf("\tFilename (Brightness %3d/100) : %s\n\n", view_options.brightness, name);
    }

    note_standard_output();
    decode_bitmap(stream);
    std::fclose(stream);
    report_lost_output();
    return EXIT_DONE;
}
