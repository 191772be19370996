// libFuzzer target: an arbitrary state file, checked and drawn on as kelvo
// checks and draws on one, and now and then also looked at, drawn on,
// snapshot and reset through a real file as the board programs do (the
// input's layout: tests/fuzz/board_file_input.hpp).
//
// Most inputs stay in memory: the file is an image of a board, checked as
// a file opened is and drawn on through the port accesses kelvo makes, as
// a mapped file is.
#include "board/platform.hpp"
#include "linux/device_ports.hpp"
#include "sim/state_file.hpp"
#include "tests/fuzz/board_file_input.hpp"
#include "tools/snapshot.hpp"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_set>

namespace {

// Each input's bytes are written over the last one's, and the header and
// registers cleared; pixels the last input drew may stay, since nothing
// the device does depends on a pixel's value (a channel read gives it to
// an access whose value is dropped).
BoardState image;
std::size_t image_written = 0;
BoardPlace place{};
std::string folder;
std::string picture;
volatile std::sig_atomic_t sequence_running = 0;

// The board's work at the end of a sequence that cleared pixels is a
// pass over all its rows, which costs more than the rest of an input: two
// sequences show what a clear does across their end.
constexpr int SEQUENCES_AT_MOST = 2;

// The script's accesses, in sequences as a run makes them: a fourth kind
// of access ends one and starts the next, up to SEQUENCES_AT_MOST.
void draw(const std::uint8_t* script, std::size_t size)
{
    DevicePorts::open_sequence(sequence_running, EVERY_ROW);
    int sequences = 1;
    const std::size_t length = std::min(size, 3 * BOARD_FILE_SCRIPT_ACCESSES);
    for (std::size_t at = 0; at + 3 <= length; at += 3) {
        const auto port = static_cast<std::uint16_t>(0xD0 | (script[at + 1] & 0x0F));
        switch (script[at] % 4) {
        case 0:
            DevicePorts::out_byte(port, script[at + 2]);
            break;
        case 1:
            DevicePorts::out_word(port, static_cast<std::uint16_t>(script[at + 2] * 0x0101));
            break;
        case 2:
            DevicePorts::in_byte(port);
            break;
        default:
            if (sequences < SEQUENCES_AT_MOST) {
                DevicePorts::close_sequence(sequence_running);
                DevicePorts::open_sequence(sequence_running, EVERY_ROW);
                ++sequences;
            }
            break;
        }
    }
    DevicePorts::close_sequence(sequence_running);
}

void draw_in_memory(const std::uint8_t* data, std::size_t size)
{
    auto* bytes = reinterpret_cast<std::uint8_t*>(&image);
    const std::size_t written = std::min(size - 1, BOARD_STATE_SIZE);
    std::memset(bytes, 0, offsetof(BoardState, frame));
    if (written < image_written) {
        std::memset(bytes + written, 0, image_written - written);
    }
    std::memcpy(bytes, data + 1, written);
    image_written = written;
    if (file_size_of(data, size) == BOARD_STATE_SIZE && is_board_header(&image)) {
        draw(data + 1, size - 1);
    }
}

// Only the input's own bytes are written: the rest of a board-sized file
// is a hole.
void write_file(const std::uint8_t* data, std::size_t size)
{
    const int file = open(place.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::size_t file_size = file_size_of(data, size);
    const std::size_t length = std::min(size - 1, file_size);
    if (file < 0 || pwrite(file, data + 1, length, 0) != static_cast<ssize_t>(length) ||
        ftruncate(file, static_cast<off_t>(file_size)) != 0) {
        std::abort();
    }
    close(file);
}

void go_through_files(const std::uint8_t* data, std::size_t size)
{
    write_file(data, size);
    BoardFile board;
    if (open_board_file(place, {.use = BoardUse::look, .create_missing = false}, board) == BoardResult::done) {
        auto copy = std::make_unique<BoardState>();
        if (read_board_state(board.descriptor(), *copy)) {
            save_snapshot(*copy, picture.c_str(), board.descriptor());
        }
        board = BoardFile{};
    }
    if (open_board_file(place, {.use = BoardUse::draw, .create_missing = false}, board) == BoardResult::done) {
        attach_simulated_board(*board.state(), 0);
        draw(data + 1, size - 1);
        attach_simulated_board(image, 0);
        board = BoardFile{};
    }
    if (open_board_file(place, {.use = BoardUse::reset, .create_missing = false}, board) == BoardResult::done) {
        auto fresh = std::make_unique<BoardState>();
        power_on(*fresh);
        if (replace_board_state(board, place.path, *fresh) != BoardResult::done) {
            std::abort();  // a folder of its own in memory takes a new board
        }
        board = BoardFile{};
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* memory = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(memory) + "/fuzz-board-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    folder = pattern;
    picture = folder + "/board.png";
    // Once: every sequence takes the selection and counts up from the
    // image, which is all a run attached to a new board would find.
    attach_simulated_board(image, 0);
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
    draw_in_memory(data, size);
    // libFuzzer runs the inputs it favours again and again, unchanged: one
    // of those that go through files would cost as much as all the rest.
    static std::unordered_set<std::size_t> through_files;
    if (const std::size_t hash = input_hash(data, size);
        goes_through_files(hash) && through_files.insert(hash).second) {
        go_through_files(data, size);
    }
    return 0;
}
