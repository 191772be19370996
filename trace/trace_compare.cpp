#include "trace/trace_compare.hpp"

#include "board/protocol.hpp"
#include "trace/trace_reader.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int EXIT_DIFFERENT = 1;
constexpr int EXIT_TROUBLE = 2;
constexpr std::size_t LINES_BEFORE = 3;

std::string shown(const TraceReader& trace, bool ended) { return ended ? "(end of trace)" : std::string(trace.line()); }

// The last steps, kept as they pass. A step's line is the one its step
// is written as (format_trace_line), so their lines are written again
// from them when shown, rather than copied at every line.
class StepsBefore {
public:
    void add(const TraceStep& step) { steps_[added_++ % SLOTS] = step; }
    void print() const
    {
        for (std::size_t i = added_ < LINES_BEFORE ? 0 : added_ - LINES_BEFORE; i < added_; ++i) {
            TraceChar line[TRACE_LINE_MAX + 1];
            const TraceChar* end = format_trace_line(steps_[i % SLOTS], line);
            std::printf("  %.*s\n", static_cast<int>(end - line - 1), reinterpret_cast<const char*>(line));
        }
    }

private:
    // A power of two, so that a slot is found by a mask.
    static constexpr std::size_t SLOTS = 4;
    static_assert(SLOTS >= LINES_BEFORE);
    TraceStep steps_[SLOTS]{};
    std::size_t added_ = 0;
};

// The word writes to the column's and the row's ports that selected the
// pixel, as pass_lines_alike watches them.
constexpr std::uint32_t SELECTING_PORTS[2] = {TraceReader::port_digits(BOARD_PORT_X),
                                              TraceReader::port_digits(BOARD_PORT_Y)};

// The step of a line passed as a block, of the recorders' form: read again
// as any line is, once a block.
TraceStep step_of(const char* line, const char* end)
{
    TraceStep step;
    std::string why;
    parse_trace_line(std::string_view(line, static_cast<std::size_t>(end - line)), step, why);
    return step;
}

// The end of the line that starts at line: its '\n'.
const char* line_end(const char* line) { return static_cast<const char*>(std::memchr(line, '\n', TRACE_LINE_MAX + 1)); }

}  // namespace

int compare_traces(const char* first_path, const char* second_path, bool by_lines)
{
    TraceReader first(first_path);
    TraceReader second(second_path);
    if (!first.open() || !second.open()) {
        return EXIT_TROUBLE;
    }
    // The two are read in step: the first's reading tells how far both are.
    TraceProgress progress;
    first.show_progress(progress);
    second.show_progress(progress, false);
    StepsBefore before;
    std::uint16_t column = 0;
    std::uint16_t row = 0;
    TraceStep first_step;
    TraceStep second_step;
    for (;;) {
        if (!by_lines) {
            // What a stretch passed as a block leaves behind is what its
            // lines would have: the pixel selected, and the last steps.
            const TraceReader::Passed passed = first.pass_lines_alike(second, SELECTING_PORTS);
            if (passed.lines > 0) {
                std::uint16_t* const selected[2] = {&column, &row};
                for (int i = 0; i < 2; ++i) {
                    if (const char* line = passed.last_word_to[i]) {
                        *selected[i] = step_of(line, line_end(line)).value;
                    }
                }
                // The starts of the last lines, found back from the end.
                const char* starts[LINES_BEFORE];
                std::size_t found = 0;
                for (const char* start = passed.end; found < LINES_BEFORE && start > passed.start; ++found) {
                    --start;  // onto the '\n' of the line before
                    while (start > passed.start && start[-1] != '\n') {
                        --start;
                    }
                    starts[found] = start;
                }
                while (found > 0) {
                    --found;
                    before.add(step_of(starts[found], line_end(starts[found])));
                }
            }
        }
        const TraceReader::Next first_next = first.next(first_step);
        if (first_next == TraceReader::Next::trouble) {
            return EXIT_TROUBLE;
        }
        // Where the second trace goes on with the first's line, as two
        // traces that agree do at nearly every line, that line is the
        // same step and is not read again.
        if (first_next != TraceReader::Next::step || !second.pass_line_of(first)) [[unlikely]] {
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
                progress.clear();
                std::printf("first difference: %s line %ld, %s line %ld\n",
                            first.name(),
                            first.line_number() + (first_ended ? 1 : 0),
                            second.name(),
                            second.line_number() + (second_ended ? 1 : 0));
                std::printf("before it:\n");
                before.print();
                std::printf("%s: %s\n", first.name(), shown(first, first_ended).c_str());
                std::printf("%s: %s\n", second.name(), shown(second, second_ended).c_str());
                std::printf("selected: column %u, row %u\n", static_cast<unsigned>(column), static_cast<unsigned>(row));
                return EXIT_DIFFERENT;
            }
        }
        if (first_step.kind == TraceKind::out_word && first_step.port == BOARD_PORT_X) {
            column = first_step.value;
        } else if (first_step.kind == TraceKind::out_word && first_step.port == BOARD_PORT_Y) {
            row = first_step.value;
        }
        before.add(first_step);
    }
}
