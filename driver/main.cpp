// kelvo: draws one BMP picture on the Lumarca board.
#include "bitmap/decode.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"

#include <csignal>
#include <cstdio>

namespace {

constexpr std::size_t STREAM_BUFFER_SIZE = 0x3FFF;
// glibc takes the size only together with a buffer of the caller's.
char stream_buffer[STREAM_BUFFER_SIZE];

void install_break_handler()
{
    struct sigaction action {};
    action.sa_handler = on_user_break;
    sigemptyset(&action.sa_mask);
    // Restarted calls keep a break from turning into a read or write error.
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, nullptr) != 0) {
        report_error("Could not set SIGINT");
    }
}

} // namespace

int main(int, char** argv)
{
    install_break_handler();
    // Standard output is written through at once, so that it keeps its place
    // among the colour escapes of the error stream on a console or a pipe.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Console write errors are ignored, a closed pipe included.
    std::signal(SIGPIPE, SIG_IGN);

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

    std::fputs("\033[2J\033[23;1H", stderr);
    std::fputs("\n", stdout);
    if (view_options.show_info != 0) {
        std::printf("\tFilename (Brightness %3d/100) : %s\n\n", view_options.brightness, name);
    }

    decode_bitmap(stream);
    std::fclose(stream);
    return EXIT_DONE;
}
