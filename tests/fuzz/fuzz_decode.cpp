// libFuzzer target: one whole decode per input, in process, on a board in
// memory. The first two bytes choose the options, the rest is the file.
#include "bitmap/color_table.hpp"
#include "bitmap/decode.hpp"
#include "board/board.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"
#include "linux/input_file.hpp"
#include "tests/fuzz/harness.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A read-only stream over the input that records its closing: the run
// closes the stream itself on one of its ways out, and it must be closed
// exactly once.
struct CookieInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
    bool closed;
};

ssize_t read_cookie(void* cookie, char* buffer, std::size_t wanted)
{
    auto& input = *static_cast<CookieInput*>(cookie);
    const std::size_t given = input.position < input.size ? std::min(wanted, input.size - input.position) : 0;
    std::memcpy(buffer, input.data + input.position, given);
    input.position += given;
    return static_cast<ssize_t>(given);
}

int seek_cookie(void* cookie, off64_t* offset, int whence)
{
    auto& input = *static_cast<CookieInput*>(cookie);
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<off64_t>(input.position)
                                              : static_cast<off64_t>(input.size);
    if (*offset < -base) {
        return -1;
    }
    *offset += base;
    input.position = static_cast<std::size_t>(*offset);
    return 0;
}

int close_cookie(void* cookie)
{
    static_cast<CookieInput*>(cookie)->closed = true;
    return 0;
}

// Enough for every step of a small picture; a palette chart is cut.
constexpr std::size_t ACCESS_BUDGET = 50'000;

ViewOptions options_from(std::uint8_t first, std::uint8_t second)
{
    ViewOptions options;
    switch (first & 7) {
    case 1:
        options.center = 1;
        break;
    case 2:
        options.upper = 1;
        break;
    case 3:
        options.lower = 1;
        break;
    case 4:
        options.tiling = 1;
        break;
    default:
        break;
    }
    switch (first >> 3 & 3) {
    case 1:
        options.double_size = 1;
        break;
    case 2:
        options.quarter_size = 1;
        break;
    default:
        break;
    }
    options.show_info = first >> 5 & 1;
    options.hex_palette = first >> 6 & 1;
    options.palette_chart = first >> 7 & 1;
    options.brightness = static_cast<std::uint16_t>(1 + second % 100);
    options.no_display = second >= 250 ? 1 : 0;
    // The clear sequence does not depend on the file; keeping the frame
    // spares each run two passes over the whole board.
    options.keep_frame = 1;
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    board_use({PortSink::port_io, &fuzz_board, &fuzz_board});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    view_options = options_from(data[0], data[1]);
    std::memset(color_table, 0, sizeof color_table);
    CookieInput input{data + 2, size - 2, 0, false};
    std::FILE* stream = fopencookie(&input, "rb", {read_cookie, nullptr, seek_cookie, close_cookie});
    if (stream == nullptr) {
        return 0;
    }
    fuzz_board.start(ACCESS_BUDGET);
    try {
        decode_bitmap(input_file(stream));
    } catch (const BoardBudgetSpent&) {
    } catch (const RunEnded&) {
    }
    if (!input.closed) {
        std::fclose(stream);
    }
    return 0;
}
