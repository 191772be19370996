// The simulated board as the program's platform: the board state file named
// by the environment (LUMARCA_BOARD), opened on the board's first use, at
// the speed LUMARCA_ACCESS_NS asks for.
#include "board/platform.hpp"
#include "sim/device.hpp"
#include "sim/state_file.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

constexpr int EXIT_BOARD_UNUSABLE = 2;

void write_error(const char* text)
{
    std::size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Also reached from the break handler, hence write(2) and _exit.
[[noreturn]] void refuse_board(const char* why)
{
    write_error("lumarca board: ");
    write_error(why);
    write_error("\n");
    _exit(EXIT_BOARD_UNUSABLE);
}

} // namespace

Platform connect_platform()
{
    static char path[BOARD_PATH_SIZE];
    static BoardText why;
    static BoardFile board;
    if (!default_board_path(path)) {
        refuse_board("board state file path too long");
    }
    if (!open_board_file(path, BoardAccess::read_write, board, why)) {
        refuse_board(why.text);
    }
    // Built in static storage and never destroyed: a break that comes while
    // the process is ending still finds them.
    alignas(SimulatedPorts) static unsigned char ports_storage[sizeof(SimulatedPorts)];
    alignas(SimulatedCrtBios) static unsigned char bios_storage[sizeof(SimulatedCrtBios)];
    const char* access_ns = std::getenv("LUMARCA_ACCESS_NS");
    return {new (ports_storage) SimulatedPorts(*board.state, access_ns != nullptr ? std::atol(access_ns) : 0),
            new (bios_storage) SimulatedCrtBios(*board.state)};
}
