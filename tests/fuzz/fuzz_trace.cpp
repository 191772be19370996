// libFuzzer target: a port trace as lumarca's replay and compare read it,
// in process. The input is the trace's bytes, kept in a file in memory:
// replay draws it on a board in memory, and compare holds it against
// itself, where it can find no difference.
#include "sim/board_state.hpp"
#include "tools/trace_replay.hpp"
#include "trace/trace_compare.hpp"

#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int trace_file = -1;
char trace_path[64];
BoardState board;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    trace_file = memfd_create("trace", 0);
    std::snprintf(trace_path, sizeof trace_path, "/proc/self/fd/%d", trace_file);
    return trace_file < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (ftruncate(trace_file, 0) != 0 || pwrite(trace_file, data, size, 0) != static_cast<ssize_t>(size)) {
        __builtin_trap();
    }
    power_on(board);
    const int replayed = replay_trace(trace_path, "fuzz.board", board, 0);
    const int compared = compare_traces(trace_path, trace_path);
    // Replay draws the trace or refuses it (1); compare finds it the same as
    // itself, or refuses it (2), never different (1).
    if ((replayed != 0 && replayed != 1) || compared == 1) {
        __builtin_trap();
    }
    return 0;
}
