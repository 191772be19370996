// What a display loop costs through the board's library: a whole frame
// read in each format, and the check of a frame that has not changed, or
// has changed by one pixel.
#include "lumarca.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

struct MemoryBoard {
    MemoryBoard() { lumarca_open_memory(&board); }
    ~MemoryBoard() { lumarca_close(board); }
    MemoryBoard(const MemoryBoard&) = delete;
    MemoryBoard& operator=(const MemoryBoard&) = delete;
    lumarca_board* board = nullptr;
};

void BM_LibraryWholeFrameRead(benchmark::State& state)
{
    MemoryBoard open;
    const int format = static_cast<int>(state.range(0));
    const unsigned bytes = format == LUMARCA_FORMAT_RGB24 ? 3 : format == LUMARCA_FORMAT_XRGB8888 ? 4 : 2;
    std::vector<unsigned char> pixels(640 * 400 * bytes);
    for (auto _ : state) {
        if (lumarca_read_frame_as(open.board, format, 640 * bytes, pixels.data()) != LUMARCA_OK) {
            state.SkipWithError("refused");
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_LibraryWholeFrameRead)
    ->Arg(LUMARCA_FORMAT_RGB24)
    ->Arg(LUMARCA_FORMAT_XRGB8888)
    ->Arg(LUMARCA_FORMAT_RGB565)
    ->Unit(benchmark::kMicrosecond);

void BM_LibraryUnchangedFrameCheck(benchmark::State& state)
{
    MemoryBoard open;
    lumarca_frame_generation(open.board);
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumarca_frame_generation(open.board));
    }
}
BENCHMARK(BM_LibraryUnchangedFrameCheck);

void BM_LibraryOnePixelChangedFrameCheck(benchmark::State& state)
{
    MemoryBoard open;
    unsigned value = 0;
    unsigned first = 0;
    unsigned end = 0;
    for (auto _ : state) {
        lumarca_out_byte(open.board, 0xD8, ++value & 0xFF);
        const unsigned long long generation = lumarca_frame_generation(open.board);
        lumarca_changed_rows(open.board, generation - 1, &first, &end);
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(BM_LibraryOnePixelChangedFrameCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
