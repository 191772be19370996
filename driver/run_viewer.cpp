// kelvo: draws one BMP picture on the Lumarca board. Each platform's main
// (linux/main.cpp, dos/system.cpp) hands it the command line.
#include "bitmap/decode.hpp"
#include "board/system.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"

namespace {

constexpr size_t STREAM_BUFFER_SIZE = 0x3FFF;
// glibc takes the size only together with a buffer of the caller's.
char stream_buffer[STREAM_BUFFER_SIZE];

}  // namespace

int run_viewer(char** argv)
{
    if (!start_process()) {
        report_error("Could not set SIGINT");
    }

    const int file_argument = parse_options(argv);
    if (file_argument < 0) {
        show_usage();
    }
    char name[FILE_NAME_SIZE];
    complete_file_name(argv[file_argument], name);

    InputFile* stream = open_input(name, stream_buffer, STREAM_BUFFER_SIZE);
    if (stream == nullptr) {
        report_no_such_file(name);
    }

    if (argv[file_argument + 1] != nullptr) {
        apply_brightness_argument(argv[file_argument + 1]);
    }

    // Deliberate: the screen clearing goes to the error stream, as every
    // colour escape does, so that a redirected standard output stays plain.
    write_error("\033[2J\033[23;1H");
    write_output("\n");
    if (view_options.show_info != 0) {
        print_output("\tFilename (Brightness %3d/100) : %s\n\n", view_options.brightness, name);
    }

    note_standard_output();
    decode_bitmap(stream);
    close_input(stream);
    report_lost_output();
    return EXIT_DONE;
}
