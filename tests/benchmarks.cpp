// Costs of the board protocol and of whole pictures on the simulated board.
#include "linux/device_ports.hpp"
#include "support/decode.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"

#include <benchmark/benchmark.h>

namespace {

// The simulated board as kelvo drives it, through the port accesses bound
// at link time, in memory.
struct QuietBoard {
    QuietBoard() : state(std::make_unique<BoardState>()), bios(*state)
    {
        power_on(*state);
        attach_simulated_board(*state, 0);
        board_use({PortSink::device, nullptr, &bios});
    }
    ~QuietBoard() { board_use({PortSink::port_io, nullptr, nullptr}); }
    std::unique_ptr<BoardState> state;
    SimulatedCrtBios bios;
};

void BM_BoardControlWithClear(benchmark::State& state)
{
    QuietBoard quiet;
    for (auto _ : state) {
        board_control(BOARD_MODE_START, 1);
    }
    state.SetItemsProcessed(state.iterations() * (CLEAR_WORD_WRITES + SETUP_BYTE_WRITES));
}
BENCHMARK(BM_BoardControlWithClear);

void BM_FullFrameOfPutPixel(benchmark::State& state)
{
    QuietBoard quiet;
    for (auto _ : state) {
        for (std::int16_t y = 0; y < 400; ++y) {
            for (std::int16_t x = 0; x < 640; ++x) {
                put_pixel(x, y, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 640 * 400 * 5);
}
BENCHMARK(BM_FullFrameOfPutPixel);

BmpImage full_screen_picture()
{
    BmpImage image{.width = 640, .height = 400};
    for (int y = 0; y < 400; ++y) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < 640; ++x) {
            row.insert(row.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 99});
        }
        image.rows.push_back(row);
    }
    return image;
}

void decode_each_iteration(benchmark::State& state, const BmpImage& image)
{
    QuietBoard quiet;
    const std::vector<std::uint8_t> bytes = encode_bmp(image);
    view_options = ViewOptions{};
    for (auto _ : state) {
        MemoryStream file(bytes);
        decode_bitmap(file.input());
    }
}

void BM_Picture640x400InProcess(benchmark::State& state) { decode_each_iteration(state, full_screen_picture()); }
BENCHMARK(BM_Picture640x400InProcess)->Unit(benchmark::kMillisecond);

// 1365 x 4000: ten times the screen's rows, of which only the shown ones
// are decoded.
void BM_TallPictureInProcess(benchmark::State& state)
{
    BmpImage image{.width = 1365, .height = 4000};
    image.rows.assign(4000, std::vector<std::uint8_t>(1365 * 3, 77));
    decode_each_iteration(state, image);
}
BENCHMARK(BM_TallPictureInProcess)->Unit(benchmark::kMillisecond);

void BM_Picture640x400AsProcess(benchmark::State& state)
{
    ScratchDirectory directory;
    directory.write("p.bmp", encode_bmp(full_screen_picture()));
    for (auto _ : state) {
        if (run_kelvo(directory, {"p.bmp"}).status != 0) {
            state.SkipWithError("kelvo failed");
        }
    }
}
BENCHMARK(BM_Picture640x400AsProcess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
