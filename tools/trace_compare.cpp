#include "tools/trace_compare.hpp"

#include "board/board.hpp"
#include "sim/trace_format.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace {

constexpr int EXIT_DIFFERENT = 1;
constexpr int EXIT_TROUBLE = 2;
constexpr std::size_t LINES_BEFORE = 3;

// One trace read a step at a time.
struct TraceReader {
    const char* path;
    std::FILE* file = nullptr;
    long line_number = 0;
    std::string line = {};  // the last step's line, as it stands

    ~TraceReader()
    {
        if (file != nullptr) {
            std::fclose(file);
        }
    }

    bool trouble(const std::string& what) const
    {
        std::string where = path;
        if (line_number > 0) {
            where += ':';
            where += std::to_string(line_number);
        }
        std::fprintf(stderr, "lumarca: %s: %s\n", where.c_str(), what.c_str());
        return false;
    }

    // Reads a line into line; false at the end of the file or on an error
    // (error set).
    bool read_line(bool& error)
    {
        line.clear();
        int c = 0;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
        }
        error = std::ferror(file) != 0;
        if (c == EOF && line.empty()) {
            return false;
        }
        ++line_number;
        return true;
    }

    bool open()
    {
        file = std::fopen(path, "r");
        if (file == nullptr) {
            return trouble(std::string("cannot open: ") + std::strerror(errno));
        }
        bool error = false;
        if (!read_line(error) || line != TRACE_HEADER) {
            return error ? trouble(std::string("cannot read: ") + std::strerror(errno))
                         : trouble("not a lumarca trace (its first line must be '" + std::string(TRACE_HEADER) + "')");
        }
        return true;
    }

    // The next step; false with ended set at the end, false alone when
    // the trace cannot be read.
    bool next(TraceStep& step, bool& ended)
    {
        ended = false;
        for (;;) {
            bool error = false;
            if (!read_line(error)) {
                if (error) {
                    return trouble(std::string("cannot read: ") + std::strerror(errno));
                }
                ended = true;
                return false;
            }
            std::string why;
            switch (parse_trace_line(line, step, why)) {
            case TraceLine::step: return true;
            case TraceLine::nothing: break;
            case TraceLine::bad: return trouble(why);
            }
        }
    }
};

std::string shown(const TraceReader& trace, bool ended)
{
    return ended ? "(end of trace)" : trace.line;
}

} // namespace

int compare_traces(const char* first_path, const char* second_path)
{
    TraceReader first{.path = first_path};
    TraceReader second{.path = second_path};
    if (!first.open() || !second.open()) {
        return EXIT_TROUBLE;
    }
    std::deque<std::string> before;
    std::uint16_t column = 0;
    std::uint16_t row = 0;
    for (;;) {
        TraceStep first_step;
        TraceStep second_step;
        bool first_ended = false;
        bool second_ended = false;
        if ((!first.next(first_step, first_ended) && !first_ended) ||
            (!second.next(second_step, second_ended) && !second_ended)) {
            return EXIT_TROUBLE;
        }
        if (first_ended && second_ended) {
            return 0;
        }
        if (first_ended || second_ended || !(first_step == second_step)) {
            std::printf("first difference: %s line %ld, %s line %ld\n", first_path,
                        first.line_number + (first_ended ? 1 : 0), second_path,
                        second.line_number + (second_ended ? 1 : 0));
            std::printf("before it:\n");
            for (const std::string& line : before) {
                std::printf("  %s\n", line.c_str());
            }
            std::printf("%s: %s\n", first_path, shown(first, first_ended).c_str());
            std::printf("%s: %s\n", second_path, shown(second, second_ended).c_str());
            std::printf("selected: column %u, row %u\n", static_cast<unsigned>(column), static_cast<unsigned>(row));
            return EXIT_DIFFERENT;
        }
        if (first_step.kind == TraceKind::out_word && first_step.port == BOARD_PORT_X) {
            column = first_step.value;
        } else if (first_step.kind == TraceKind::out_word && first_step.port == BOARD_PORT_Y) {
            row = first_step.value;
        }
        before.push_back(first.line);
        if (before.size() > LINES_BEFORE) {
            before.pop_front();
        }
    }
}
