// A port trace read a step at a time, for lumarca's compare and replay.
#pragma once

#include "sim/trace_format.hpp"

#include <cstdio>
#include <string>

class TraceReader {
public:
    // "-" reads standard input, named so in messages.
    explicit TraceReader(const char* path);
    ~TraceReader();
    TraceReader(const TraceReader&) = delete;
    TraceReader& operator=(const TraceReader&) = delete;

    // Opens the trace and reads its first line; false, said why, when it
    // cannot be read or is no trace.
    bool open();

    enum class Next { step, ended, trouble };
    // The next step, comments and blank lines passed over; trouble, said
    // why, for a bad line or a failed read.
    Next next(TraceStep& step);

    // The last step's line as it stands, and its number from 1.
    std::string_view line() const { return {line_, line_length_}; }
    long line_number() const { return line_number_; }
    const char* name() const { return name_; }

    // Writes "lumarca: NAME[:LINE]: what"; gives false.
    bool trouble(const std::string& what) const;

private:
    // No line of a trace is this long but a comment: beyond it a line is
    // kept only as far as this, so that a file without line ends (a
    // picture, /dev/zero) is refused without being held, and a long
    // comment passes; any other line that goes on past it is refused.
    static constexpr std::size_t LINE_ROOM = 80;
    static_assert(LINE_ROOM > TRACE_LINE_MAX && LINE_ROOM > TRACE_HEADER.size());

    // At most LINE_ROOM bytes of a first line: a file without line ends
    // that never ends (/dev/zero) is then refused, not read for ever.
    bool read_line(bool& error, bool first = false);

    const char* name_;
    bool standard_input_;
    std::FILE* file_ = nullptr;
    char line_[LINE_ROOM];
    std::size_t line_length_ = 0;
    // Whether the line went on past LINE_ROOM.
    bool line_longer_ = false;
    // False for a last line without its end: a run killed as it wrote.
    bool line_ended_ = true;
    long line_number_ = 0;
};
