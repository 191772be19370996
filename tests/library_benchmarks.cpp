// What a display loop costs through the board's library: a whole frame
// read in each format, beside a memcpy of as many bytes, and a band of
// rows; the check of a frame that has not changed, or has changed by a
// write of a register or of one pixel; and an access, untraced and traced.
#include "lumarca.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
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

// A memcpy of the bytes each format's frame has, to set beside its read.
void BM_FrameBytesCopied(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(640 * 400 * state.range(0));
    std::vector<unsigned char> from(bytes, 1);
    std::vector<unsigned char> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameBytesCopied)->ArgName("bytes_a_pixel")->Arg(3)->Arg(4)->Arg(2)->Unit(benchmark::kMicrosecond);

// The frame's rows 100 to 199 alone, as XRGB8888.
void BM_LibraryRowsRead(benchmark::State& state)
{
    MemoryBoard open;
    std::vector<unsigned char> pixels(640 * 100 * 4);
    for (auto _ : state) {
        if (lumarca_read_rows_as(open.board, LUMARCA_FORMAT_XRGB8888, 100, 200, pixels.data(), 640 * 4) != LUMARCA_OK) {
            state.SkipWithError("refused");
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_LibraryRowsRead)->Unit(benchmark::kMicrosecond);

// The check after a write that changes no pixel: the register index.
void BM_LibraryCheckAfterARegisterWrite(benchmark::State& state)
{
    MemoryBoard open;
    unsigned value = 0;
    for (auto _ : state) {
        lumarca_out_byte(open.board, 0xD0, ++value & 0x1F);
        benchmark::DoNotOptimize(lumarca_frame_generation(open.board));
    }
}
BENCHMARK(BM_LibraryCheckAfterARegisterWrite);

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

// A pixel's five accesses, rounds times.
void draw_pixels(lumarca_board* board, long rounds)
{
    unsigned value = 0;
    for (long i = 0; i < rounds; ++i) {
        const auto x = static_cast<unsigned>(i % 640);
        lumarca_out_word(board, 0xD4, x);
        lumarca_out_word(board, 0xD6, static_cast<unsigned>(i / 640 % 400));
        lumarca_out_byte(board, 0xD8, x & 0xFF);
        lumarca_out_byte(board, 0xDA, 7);
        lumarca_in_byte(board, 0xDC, &value);
    }
    benchmark::DoNotOptimize(value);
}

constexpr long ROUNDS = 100'000;

// The time of an access, untraced and (with 1) traced into a file in a
// scratch folder, made again for every round of 500,000 accesses (6.5 MB
// of trace) outside the time.
void BM_LibraryAccess(benchmark::State& state)
{
    MemoryBoard open;
    const bool traced = state.range(0) != 0;
    char folder[] = "/tmp/lumarca-bench-XXXXXX";
    if (traced && mkdtemp(folder) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string trace = std::string(folder) + "/run.trace";
    for (auto _ : state) {
        if (traced) {
            state.PauseTiming();
            lumarca_trace(open.board, nullptr);
            unlink(trace.c_str());
            if (lumarca_trace(open.board, trace.c_str()) != LUMARCA_OK) {
                state.SkipWithError("no trace");
                break;
            }
            state.ResumeTiming();
        }
        draw_pixels(open.board, ROUNDS);
    }
    if (traced) {
        lumarca_trace(open.board, nullptr);
        unlink(trace.c_str());
        rmdir(folder);
    }
    state.counters["per_access"] = benchmark::Counter(static_cast<double>(state.iterations() * ROUNDS * 5),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LibraryAccess)->ArgName("traced")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
