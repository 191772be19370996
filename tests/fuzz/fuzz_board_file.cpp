// libFuzzer target: an arbitrary state file, loaded as the board programs
// load it, looked at, snapshot and drawn on. The first byte chooses whether
// the rest is the file as it is or the start of a file of the board's size;
// then it is also the script of port accesses made on the loaded board.
#include "sim/device.hpp"
#include "sim/state_file.hpp"
#include "tools/snapshot.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

BoardPlace place{};
std::FILE* nowhere = nullptr;

void write_file(const std::uint8_t* data, std::size_t size, bool board_sized)
{
    std::FILE* file = std::fopen(place.path, "wb");
    if (file == nullptr) {
        std::abort();
    }
    std::fwrite(data, 1, board_sized ? std::min(size, BOARD_STATE_SIZE) : size, file);
    if (board_sized && size < BOARD_STATE_SIZE) {
        std::fseek(file, static_cast<long>(BOARD_STATE_SIZE) - 1, SEEK_SET);
        std::fputc(0, file);
    }
    std::fclose(file);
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
    char path[] = "/tmp/fuzz-board-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0 || !named_board_place(path, place)) {
        std::abort();
    }
    close(descriptor);
    std::atexit([] { unlink(place.path); });
    nowhere = std::fopen("/dev/null", "wb");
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
        if (read_board_state(board.descriptor, *copy) && (data[0] & 2) != 0) {
            write_frame_png(*copy, nowhere);
        }
        close_board_file(board);
    }
    if (open_board_file(place, {.use = BoardUse::draw, .create_missing = false}, board, why) ==
        BoardOpened::opened) {
        run_accesses(*board.state, data + 1, size - 1);
        close_board_file(board);
    }
    return 0;
}
