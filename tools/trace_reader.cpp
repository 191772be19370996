#include "tools/trace_reader.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

// What a run killed as it wrote its trace may leave.
constexpr char CUT_HERE[] = "the trace is cut here";
constexpr char TOO_LONG[] = "the line is longer than 80 bytes, which only a comment may be";

}  // namespace

TraceReader::TraceReader(const char* path)
    : name_(std::string_view(path) == "-" ? "standard input" : path), standard_input_(std::string_view(path) == "-")
{
}

TraceReader::~TraceReader()
{
    if (file_ != nullptr && !standard_input_) {
        std::fclose(file_);
    }
}

bool TraceReader::trouble(const std::string& what) const
{
    std::string where = name_;
    if (line_number_ > 0) {
        where += ':';
        where += std::to_string(line_number_);
    }
    std::fprintf(stderr, "lumarca: %s: %s\n", where.c_str(), what.c_str());
    return false;
}

bool TraceReader::read_line(bool& error, bool first)
{
    errno = 0;
    line_length_ = 0;
    line_longer_ = false;
    line_ended_ = false;
    bool any = false;
    for (int c; (c = getc_unlocked(file_)) != EOF;) {
        any = true;
        if (c == '\n') {
            line_ended_ = true;
            break;
        }
        if (line_length_ < LINE_ROOM) {
            line_[line_length_++] = static_cast<char>(c);
        } else if (first) {
            break;
        } else {
            line_longer_ = true;
        }
    }
    error = std::ferror(file_) != 0;
    if (!any || error) {
        return false;
    }
    ++line_number_;
    return true;
}

bool TraceReader::open()
{
    file_ = standard_input_ ? stdin : std::fopen(name_, "r");
    if (file_ == nullptr) {
        return trouble(std::string("cannot open: ") + std::strerror(errno));
    }
    bool error = false;
    const bool read = read_line(error, true);
    if (error) {
        return trouble(std::string("cannot read: ") + std::strerror(errno));
    }
    if (read && line().find('\r') != std::string_view::npos) {
        return trouble(TRACE_CARRIAGE_RETURN);
    }
    if (!read || line() != TRACE_HEADER) {
        return trouble("not a lumarca trace (its first line must be '" + std::string(TRACE_HEADER) + "')");
    }
    if (!line_ended_) {
        return trouble(CUT_HERE);
    }
    return true;
}

TraceReader::Next TraceReader::next(TraceStep& step)
{
    for (;;) {
        bool error = false;
        if (!read_line(error)) {
            if (error) {
                trouble(std::string("cannot read: ") + std::strerror(errno != 0 ? errno : EIO));
                return Next::trouble;
            }
            return Next::ended;
        }
        if (!line_ended_) {
            trouble(CUT_HERE);
            return Next::trouble;
        }
        std::string why;
        const TraceLine read = parse_trace_line(line(), step, why);
        if (read == TraceLine::bad) {
            trouble(why);
            return Next::trouble;
        }
        // What it holds past its room is not known: a step, perhaps.
        static_assert(LINE_ROOM == 80, "TOO_LONG names the room");
        if (line_longer_ && line_[0] != '#') {
            trouble(TOO_LONG);
            return Next::trouble;
        }
        if (read == TraceLine::step) {
            return Next::step;
        }
    }
}
