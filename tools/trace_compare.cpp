/*
 * Walks two traces in step, taking one parsed step from each per turn, until a pair differs, one
 * trace ends early, or both end together. Steps that match feed the context for the report: the
 * last few lines and the latest values written to the two selection ports. The readers word their
 * own errors, so trouble from either only sets the exit status.
 */
#include "tools/trace_compare.hpp"

#include "board/protocol.hpp"
#include "tools/trace_reader.hpp"

#include <cstdio>
#include <deque>
#include <string>

namespace {

constexpr int EXIT_DIFFERENT = 1;
constexpr int EXIT_TROUBLE = 2;
constexpr std::size_t LINES_BEFORE = 3;

std::string shown(const TraceReader& trace, bool ended) { return ended ? "(end of trace)" : std::string(trace.line()); }

}  // namespace

int compare_traces(const char* first_path, const char* second_path)
{
    TraceReader first(first_path);
    TraceReader second(second_path);
    if (!first.open() || !second.open()) {
        return EXIT_TROUBLE;
    }
    std::deque<std::string> before;
    std::uint16_t column = 0;
    std::uint16_t row = 0;
    for (;;) {
        TraceStep first_step;
        TraceStep second_step;
        const TraceReader::Next first_next = first.next(first_step);
        if (first_next == TraceReader::Next::trouble) {
            return EXIT_TROUBLE;
        }
        const TraceReader::Next second_next = second.next(second_step);
        if (second_next == TraceReader::Next::trouble) {
            return EXIT_TROUBLE;
        }
        const bool first_ended = first_next == TraceReader::Next::ended;
        const bool second_ended = second_next == TraceReader::Next::ended;
        if (first_ended && second_ended) {
            return 0;
        }
        if (first_ended || second_ended || !(first_step == second_step)) {
            std::printf("first difference: %s line %ld, %s line %ld\n",
                        first.name(),
                        first.line_number() + (first_ended ? 1 : 0),
                        second.name(),
                        second.line_number() + (second_ended ? 1 : 0));
            std::printf("before it:\n");
            for (const std::string& line : before) {
                std::printf("  %s\n", line.c_str());
            }
            std::printf("%s: %s\n", first.name(), shown(first, first_ended).c_str());
            std::printf("%s: %s\n", second.name(), shown(second, second_ended).c_str());
            std::printf("selected: column %u, row %u\n", static_cast<unsigned>(column), static_cast<unsigned>(row));
            return EXIT_DIFFERENT;
        }
        // Reached only when both steps are equal, so the first trace speaks for both, and a report
        // shows the selection in force before the differing step.
        if (first_step.kind == TraceKind::out_word && first_step.port == BOARD_PORT_X) {
            column = first_step.value;
        } else if (first_step.kind == TraceKind::out_word && first_step.port == BOARD_PORT_Y) {
            row = first_step.value;
        }
        // Copied into a string because the reader reuses its line buffer on the next read.
        before.emplace_back(first.line());
        if (before.size() > LINES_BEFORE) {
            before.pop_front();
        }
    }
}
