// board_jammer BOARD MODE SEED BURST: writes random bytes over the board's
// file, through a shared mapping of its own, as fast as it can until it is
// killed, as another user who may write the file could. Says "jamming" on
// standard output once its first bytes are written.
//   MODE all     anywhere in the file, the header too
//   MODE body    anywhere but the magic, version and size, so that the
//                programs take the board and meet the garbage in it
//   MODE fields  the counts, indexes and marks that the programs steer
//                by, and the journal's row numbers, over and over
// BURST is how many bytes each write covers at most (1 to 65536).
#include "sim/board_state.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Span {
    std::size_t start;
    std::size_t size;
};

// The fields a program reads to know where to read or write.
const Span STEERING_FIELDS[] = {
    {offsetof(BoardState, register_index), sizeof(std::uint8_t)},
    {offsetof(BoardState, selected_x), 2 * sizeof(std::uint16_t)},
    {offsetof(BoardState, byte_writes), 3 * sizeof(std::uint64_t)},
    {offsetof(BoardState, journal.sequences_begun), 3 * sizeof(std::uint64_t)},
    {offsetof(BoardState, journal.settings_before), sizeof(BoardSettings)},
    {offsetof(BoardState, journal.rows_saved), sizeof(std::uint32_t)},
    {offsetof(BoardState, journal.saved_row_numbers), sizeof(BoardJournal::saved_row_numbers)},
};

std::uint64_t next_random(std::uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "board_jammer: BOARD all|body|fields SEED BURST\n");
        return 2;
    }
    const std::string mode = argv[2];
    std::uint64_t random = std::strtoull(argv[3], nullptr, 10) * 0x9E3779B97F4A7C15u + 1;
    const std::size_t burst = std::strtoull(argv[4], nullptr, 10);
    if ((mode != "all" && mode != "body" && mode != "fields") || burst < 1 || burst > 65536) {
        std::fprintf(stderr, "board_jammer: BOARD all|body|fields SEED BURST\n");
        return 2;
    }
    const int descriptor = open(argv[1], O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
        std::perror("board_jammer: open");
        return 1;
    }
    const std::size_t size = BOARD_STATE_SIZE;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (mapped == MAP_FAILED) {
        std::perror("board_jammer: mmap");
        return 1;
    }
    auto* bytes = static_cast<volatile unsigned char*>(mapped);
    const std::size_t first = mode == "body" ? offsetof(BoardState, registers) : 0;
    for (std::uint64_t writes = 0;; ++writes) {
        Span span{first, size - first};
        if (mode == "fields" || (mode != "all" && next_random(random) % 2 == 0)) {
            span = STEERING_FIELDS[next_random(random) % std::size(STEERING_FIELDS)];
        }
        const std::size_t at = span.start + next_random(random) % span.size;
        const std::size_t most = span.start + span.size - at;
        const std::size_t count = 1 + next_random(random) % (burst < most ? burst : most);
        for (std::size_t i = 0; i < count; i += 8) {
            const std::uint64_t value = next_random(random);
            for (std::size_t j = i; j < count && j < i + 8; ++j) {
                bytes[at + j] = static_cast<unsigned char>(value >> (8 * (j - i)));
            }
        }
        if (writes == 0) {
            std::puts("jamming");
            std::fflush(stdout);
        }
    }
}
