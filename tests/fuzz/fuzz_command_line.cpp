// libFuzzer target: the command line as the run reads it, in process. The
// input is the argument vector, arguments separated by zero bytes; the run
// parses the flags, completes the file name and scales the brightness.
#include "board/board.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"
#include "tests/fuzz/harness.hpp"

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t MAX_ARGUMENTS = 16;

// What every command line the run takes must leave: one placement, one
// size, a brightness the decoder can use and a name that fits.
void check_options(const char* name)
{
    const ViewOptions& options = view_options;
    if (options.center + options.upper + options.lower + options.tiling > 1 ||
        options.double_size + options.quarter_size > 1 || options.brightness < 1 || options.brightness > 100 ||
        std::strlen(name) >= FILE_NAME_SIZE) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    board_use({PortSink::port_io, &fuzz_board, &fuzz_board});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The arguments with their terminating zeros, behind argv[0].
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<char*> argv{const_cast<char*>("kelvo")};
    for (std::size_t start = 0; start < text.size() && argv.size() <= MAX_ARGUMENTS;) {
        argv.push_back(text.data() + start);
        start += std::strlen(text.data() + start) + 1;
    }
    argv.push_back(nullptr);
    view_options = ViewOptions{};
    fuzz_board.start(1000);
    try {
        const int file_argument = parse_options(argv.data());
        if (file_argument < 0) {
            show_usage();
        }
        char name[FILE_NAME_SIZE];
        complete_file_name(argv[static_cast<std::size_t>(file_argument)], name);
        if (argv[static_cast<std::size_t>(file_argument) + 1] != nullptr) {
            apply_brightness_argument(argv[static_cast<std::size_t>(file_argument) + 1]);
        }
        check_options(name);
    } catch (const RunEnded&) {
    }
    return 0;
}
