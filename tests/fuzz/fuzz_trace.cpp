// libFuzzer target: a port trace as lumarca's replay and compare read it,
// in process. The input is the trace's bytes, kept in a file in memory:
// replay draws it on a board in memory, and compare holds it against
// itself, where it can find no difference, and both read it a block at a
// time as they would line by line. The reader, which reads most
// lines in place and the others byte by byte, must give what reading
// every line whole would: the same steps, and the same end, its words
// and its line.
#include "sim/board_state.hpp"
#include "tools/trace_replay.hpp"
#include "trace/trace_compare.hpp"
#include "trace/trace_reader.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

int trace_file = -1;
int said_file = -1;
char trace_path[64];
BoardState board;
BoardState board_by_lines;

// What a reading gave: the steps, and its words on the error stream
// (none where the trace ended as it should).
struct Reading {
    std::vector<TraceStep> steps;
    std::string said;
    bool operator==(const Reading&) const = default;
};

// The trace read as its format says, a whole line at a time: the first
// line its header, every later one whole (its end there), kept to 80
// bytes, of which only a comment may have more.
Reading read_line_by_line(std::string_view bytes)
{
    Reading reading;
    const auto say = [&](long line, const std::string& what) {
        // Appended, not concatenated: GCC's restrict check misreads the
        // concatenation under the sanitizers.
        reading.said = "lumarca: ";
        reading.said.append(trace_path);
        if (line > 0) {
            reading.said.append(":").append(std::to_string(line));
        }
        reading.said.append(": ").append(what).append("\n");
        return reading;
    };
    constexpr std::size_t ROOM = 80;
    if (bytes.empty()) {
        return say(0, "not a lumarca trace (its first line must be '" + std::string(TRACE_HEADER) + "')");
    }
    const std::size_t first_end = bytes.find('\n');
    const std::string_view first = bytes.substr(0, std::min(first_end, ROOM));
    if (first.find('\r') != std::string_view::npos) {
        return say(1, TRACE_CARRIAGE_RETURN);
    }
    if (first != TRACE_HEADER) {
        return say(1, "not a lumarca trace (its first line must be '" + std::string(TRACE_HEADER) + "')");
    }
    if (first_end == std::string_view::npos) {
        return say(1, "the trace is cut here");
    }
    long number = 1;
    for (std::size_t at = first_end + 1; at < bytes.size();) {
        ++number;
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) {
            return say(number, "the trace is cut here");
        }
        const std::string_view whole = bytes.substr(at, end - at);
        const std::string_view kept = whole.substr(0, ROOM);
        at = end + 1;
        TraceStep step;
        std::string why;
        const TraceLine line = parse_trace_line(kept, step, why);
        if (line == TraceLine::bad) {
            return say(number, why);
        }
        if (whole.size() > ROOM && kept.front() != '#') {
            return say(number, "the line is longer than 80 bytes, which only a comment may be");
        }
        if (line == TraceLine::step) {
            reading.steps.push_back(step);
        }
    }
    return reading;
}

// The trace as TraceReader reads it, its words caught from the error
// stream.
Reading read_by_reader()
{
    Reading reading;
    std::fflush(stderr);
    const int error_stream = dup(STDERR_FILENO);
    if (error_stream < 0 || ftruncate(said_file, 0) != 0 || lseek(said_file, 0, SEEK_SET) != 0 ||
        dup2(said_file, STDERR_FILENO) < 0) {
        __builtin_trap();
    }
    TraceReader reader(trace_path);
    if (reader.open()) {
        TraceStep step;
        while (reader.next(step) == TraceReader::Next::step) {
            reading.steps.push_back(step);
        }
    }
    std::fflush(stderr);
    dup2(error_stream, STDERR_FILENO);
    close(error_stream);
    const off_t size = lseek(said_file, 0, SEEK_END);
    reading.said.resize(static_cast<std::size_t>(size));
    if (size > 0 && pread(said_file, reading.said.data(), reading.said.size(), 0) != size) {
        __builtin_trap();
    }
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    trace_file = memfd_create("trace", 0);
    said_file = memfd_create("said", 0);
    std::snprintf(trace_path, sizeof trace_path, "/proc/self/fd/%d", trace_file);
    return trace_file < 0 || said_file < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (ftruncate(trace_file, 0) != 0 || pwrite(trace_file, data, size, 0) != static_cast<ssize_t>(size)) {
        __builtin_trap();
    }
    power_on(board);
    const int replayed = replay_trace(trace_path, "fuzz.board", board, 0);
    // A block at a time or line by line, the same answer and the same board.
    power_on(board_by_lines);
    if (replay_trace(trace_path, "fuzz.board", board_by_lines, 0, true) != replayed ||
        std::memcmp(&board, &board_by_lines, BOARD_SHOWN_SIZE) != 0) {
        __builtin_trap();
    }
    const int compared = compare_traces(trace_path, trace_path);
    // By blocks or line by line, the same answer.
    if (compare_traces(trace_path, trace_path, true) != compared) {
        __builtin_trap();
    }
    // Replay draws the trace or refuses it (1); compare finds it the same as
    // itself, or refuses it (2), never different (1).
    if ((replayed != 0 && replayed != 1) || compared == 1) {
        __builtin_trap();
    }
    if (read_by_reader() != read_line_by_line({reinterpret_cast<const char*>(data), size})) {
        __builtin_trap();
    }
    return 0;
}
