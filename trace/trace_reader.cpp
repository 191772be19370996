#include "trace/trace_reader.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

// What a run killed as it wrote its trace may leave.
constexpr char CUT_HERE[] = "the trace is cut here";
constexpr char TOO_LONG[] = "the line is longer than 80 bytes, which only a comment may be";

// Made once, as the first reader is: 128 KiB, of which a trace touches the
// few lines its ports and values fall in.
const std::uint16_t* pair_values()
{
    static std::uint16_t values[1 << 16];
    const auto digit = [](unsigned byte) {
        return byte >= '0' && byte <= '9' ? byte - '0' : byte >= 'A' && byte <= 'F' ? byte - 'A' + 10 : 0x100;
    };
    for (unsigned pair = 0; pair < (1u << 16); ++pair) {
        const unsigned high = digit(pair & 0xFF);
        const unsigned low = digit(pair >> 8);
        values[pair] = static_cast<std::uint16_t>((high | low) > 0xF ? 0xFFFF : high << 4 | low);
    }
    return values;
}

}  // namespace

const std::uint16_t* const TraceReader::PAIR_VALUES = pair_values();

TraceReader::TraceReader(const char* path)
    : name_(std::string_view(path) == "-" ? "standard input" : path), standard_input_(std::string_view(path) == "-")
{
}

TraceReader::~TraceReader()
{
    if (descriptor_ >= 0 && !standard_input_) {
        close(descriptor_);
    }
    std::free(block_);
}

bool TraceReader::trouble(const std::string& what) const
{
    std::string where = name_;
    if (line_number_ > 0) {
        where += ':';
        where += std::to_string(line_number_);
    }
    if (progress_ != nullptr) {
        progress_->clear();
    }
    std::fprintf(stderr, "lumarca: %s: %s\n", where.c_str(), what.c_str());
    return false;
}

void TraceReader::show_progress(TraceProgress& progress, bool reports)
{
    progress_ = &progress;
    reports_progress_ = reports;
    if (reports) {
        progress.start(name_, descriptor_);
    }
}

bool TraceReader::refill()
{
    const auto left = static_cast<std::size_t>(end_ - at_);
    std::memmove(block_, at_, left);
    at_ = block_;
    end_ = block_ + left;
    for (;;) {
        const ssize_t count = read(descriptor_, block_ + left, BLOCK_SIZE - left);
        if (count >= 0) {
            end_ += count;
            std::memset(block_ + left + count, 0, BLOCK_SLACK);
            bytes_read_ += count;
            if (reports_progress_) {
                progress_->read(bytes_read_, line_number_);
            }
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool TraceReader::read_line(bool& error, bool first)
{
    errno = 0;
    error = false;
    line_ = kept_;
    line_length_ = 0;
    line_longer_ = false;
    line_ended_ = false;
    bool any = false;
    for (int c; (c = next_byte(error)) != EOF_BYTE;) {
        any = true;
        if (c == '\n') {
            line_ended_ = true;
            break;
        }
        if (line_length_ < LINE_ROOM) {
            kept_[line_length_++] = static_cast<char>(c);
        } else if (first) {
            break;
        } else {
            line_longer_ = true;
        }
    }
    if (!any || error) {
        return false;
    }
    ++line_number_;
    return true;
}

bool TraceReader::open()
{
    descriptor_ = standard_input_ ? STDIN_FILENO : ::open(name_, O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) {
        return trouble(std::string("cannot open: ") + std::strerror(errno));
    }
    block_ = static_cast<char*>(std::malloc(BLOCK_SIZE + BLOCK_SLACK));
    if (block_ == nullptr) {
        return trouble(std::string("cannot read: ") + std::strerror(ENOMEM));
    }
    at_ = end_ = block_;
    std::memset(block_, 0, BLOCK_SLACK);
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

TraceReader::Next TraceReader::next_slowly(TraceStep& step)
{
    for (;;) {
        if (read_access_in_place(step)) {
            return Next::step;
        }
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
        if (line_longer_ && kept_[0] != '#') {
            trouble(TOO_LONG);
            return Next::trouble;
        }
        if (read == TraceLine::step) {
            return Next::step;
        }
    }
}
