// libFuzzer target: an arbitrary state file, loaded as the board programs
// load it, looked at, drawn on, reset and snapshot. The file lives in a
// folder in memory (/dev/shm where there is one), and only the input's own
// bytes are written: the rest of a board-sized file is a hole. The first
// byte chooses: bit 0, whether the rest is the start of a file of the
// board's size or the file as it is; with the high four bits clear, bit 1
// a snapshot of what was read and bit 2 a reset, which write a whole
// picture or board and cost far more than the rest. The rest is also the
// script of port accesses made on the board drawn on.
#include "sim/device.hpp"
#include "sim/state_file.hpp"
#include "tools/snapshot.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

BoardPlace place{};
std::string folder;
std::string picture;

void write_file(const std::uint8_t* data, std::size_t size, bool board_sized)
{
    const int file = open(place.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::size_t length = board_sized ? std::min(size, BOARD_STATE_SIZE) : size;
    if (file < 0 || pwrite(file, data, length, 0) != static_cast<ssize_t>(length) ||
        (board_sized && ftruncate(file, static_cast<off_t>(BOARD_STATE_SIZE)) != 0)) {
        std::abort();
    }
    close(file);
}

// Three bytes an access: which, the port's low byte, the value.
void run_accesses(BoardState& state, const std::uint8_t* script, std::size_t size)
{
    SimulatedPorts ports(state);
    for (std::size_t at = 0; at + 3 <= size && at < 3 * 512; at += 3) {
        const auto port = static_cast<std::uint16_t>(0xD0 | (script[at + 1] & 0x0F));
        switch (script[at] % 3) {
        case 0: ports.out_byte(port, script[at + 2]); break;
        case 1: ports.out_word(port, static_cast<std::uint16_t>(script[at + 2] * 0x0101)); break;
        default: ports.in_byte(port); break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* memory = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(memory) + "/fuzz-board-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    folder = pattern;
    picture = folder + "/board.png";
    if (!named_board_place((folder + "/board").c_str(), place)) {
        std::abort();
    }
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    write_file(data + 1, size - 1, (data[0] & 1) != 0);
    BoardFile board;
    BoardText why;
    if (open_board_file(place, {.use = BoardUse::look, .create_missing = false}, board, why) ==
        BoardOpened::opened) {
        auto copy = std::make_unique<BoardState>();
        if (read_board_state(board.descriptor, *copy) && (data[0] & 0xF2) == 0x02) {
            save_snapshot(*copy, picture.c_str(), board.descriptor);
        }
        close_board_file(board);
    }
    if (open_board_file(place, {.use = BoardUse::draw, .create_missing = false}, board, why) ==
        BoardOpened::opened) {
        run_accesses(*board.state, data + 1, size - 1);
        close_board_file(board);
    }
    if ((data[0] & 0xF4) == 0x04 && open_board_file(place, {.use = BoardUse::reset, .create_missing = false}, board, why) ==
                                  BoardOpened::opened) {
        auto fresh = std::make_unique<BoardState>();
        power_on(*fresh);
        if (!replace_board_state(board, place.path, *fresh, why)) {
            std::abort();  // a folder of its own in memory takes a new board
        }
        close_board_file(board);
    }
    return 0;
}
