#include "trace/trace_reader.hpp"

#include <algorithm>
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

// Made by the compiler: 128 KiB, of which a trace touches the few lines
// its ports and values fall in, and which costs nothing at start (made as
// lumarca started, it was four fifths of what lumarca --version cost).
struct PairValues {
    std::uint16_t values[1 << 16];
};

constexpr PairValues make_pair_values()
{
    PairValues table{};
    const auto digit = [](unsigned byte) {
        return byte >= '0' && byte <= '9' ? byte - '0' : byte >= 'A' && byte <= 'F' ? byte - 'A' + 10 : 0x100;
    };
    for (unsigned pair = 0; pair < (1u << 16); ++pair) {
        const unsigned high = digit(pair & 0xFF);
        const unsigned low = digit(pair >> 8);
        table.values[pair] = static_cast<std::uint16_t>((high | low) > 0xF ? 0xFFFF : high << 4 | low);
    }
    return table;
}

constexpr PairValues PAIR_TABLE = make_pair_values();

}  // namespace

const std::uint16_t* const TraceReader::PAIR_VALUES = PAIR_TABLE.values;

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
            drained_ = count == 0;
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

TraceReader::Passed TraceReader::pass_lines_alike(TraceReader& other, const std::uint32_t (&watched)[2])
{
    Passed passed;
    // Room for whole chunks, unless a trace has no more to give.
    for (TraceReader* reader : {this, &other}) {
        if (reader->end_ - reader->at_ < static_cast<std::ptrdiff_t>(PASS_ROOM) && !reader->drained_ &&
            !reader->refill()) {
            return passed;  // the read's failure is met again, and said, line by line
        }
    }
    // The bytes ahead that are the same in both, by chunks.
    const std::size_t room =
        std::min(static_cast<std::size_t>(end_ - at_), static_cast<std::size_t>(other.end_ - other.at_));
    std::size_t same = 0;
    while (same + PASS_CHUNK <= room && std::memcmp(at_ + same, other.at_ + same, PASS_CHUNK) == 0) {
        same += PASS_CHUNK;
    }
    // Each line whole in them, its end too, with room for a load of two
    // words at it: its name one masked word, its blanks and end a compare
    // each, its digits by pairs, whose table values are above 0xFF for any
    // pair that is not two digits.
    constexpr std::uint64_t FIVE = (std::uint64_t{1} << 40) - 1;
    constexpr std::uint64_t FOUR = (std::uint64_t{1} << 32) - 1;
    constexpr std::size_t LOAD = 16;
    const char* text = at_;
    const char* const last_start = same >= LOAD ? at_ + same - LOAD : at_ - 1;
    long lines = 0;
    while (text <= last_start) {
        const std::uint64_t word = word_at(text);
        // The board's ports first: their first three digits are one test
        // with the access's name.
        if (word == OUTW_AT_BOARD) {
            if (text[9] != ' ' || text[14] != '\n' ||
                (pair_at(text + 7) | pair_at(text + 10) | pair_at(text + 12)) > 0xFF) {
                break;
            }
            text += 15;
        } else if (word == OUTB_AT_BOARD) {
            if (text[9] != ' ' || text[12] != '\n' || (pair_at(text + 7) | pair_at(text + 10)) > 0xFF) {
                break;
            }
            text += 13;
        } else if ((word & FIVE) == OUTW_WORD) {
            if (text[9] != ' ' || text[14] != '\n' ||
                (pair_at(text + 5) | pair_at(text + 7) | pair_at(text + 10) | pair_at(text + 12)) > 0xFF) {
                break;
            }
            text += 15;
        } else if ((word & FIVE) == OUTB_WORD) {
            if (text[9] != ' ' || text[12] != '\n' ||
                (pair_at(text + 5) | pair_at(text + 7) | pair_at(text + 10)) > 0xFF) {
                break;
            }
            text += 13;
        } else if ((word & FOUR) == INB_WORD) {
            if (text[8] != ' ' || text[11] != '\n' ||
                (pair_at(text + 4) | pair_at(text + 6) | pair_at(text + 9)) > 0xFF) {
                break;
            }
            text += 12;
        } else {
            break;
        }
        ++lines;
    }
    if (lines == 0) {
        return passed;
    }
    // The last word write to each port watched, found back from the end a
    // line at a time: in a picture's trace a few lines back, where watching
    // every line would cost each a third more. Every line here is an
    // access, of 12, 13 or 15 bytes with its end (15 where it writes a
    // word), and the line before it ends where one of them says.
    bool found[2] = {false, false};
    for (const char* line_end = text; line_end > at_ && !(found[0] && found[1]);) {
        std::ptrdiff_t length = 12;
        for (const std::ptrdiff_t longer : {13, 15}) {
            length = line_end - at_ > length && line_end[-length - 1] != '\n' ? longer : length;
        }
        const char* const line = line_end - length;
        if (length == 15 && (word_at(line) & FIVE) == OUTW_WORD) {
            std::uint32_t port = 0;
            std::memcpy(&port, line + 5, sizeof port);
            for (int i = 0; i < 2; ++i) {
                if (!found[i] && port == watched[i]) {
                    found[i] = true;
                    passed.last_word_to[i] = line;
                }
            }
        }
        line_end = line;
    }
    passed.lines = lines;
    passed.start = at_;
    passed.end = text;
    other.pass_to(other.at_ + (text - at_), lines);
    pass_to(text, lines);
    return passed;
}

void TraceReader::pass_to(const char* end, long lines)
{
    // The last line's start: after the line end before its own.
    const char* last = end - 1;
    while (last > at_ && last[-1] != '\n') {
        --last;
    }
    line_ = last;
    line_length_ = static_cast<std::size_t>(end - last - 1);
    line_number_ += lines;
    at_ = end;
}

void TraceReader::passed_in_place(const char* end, long lines)
{
    if (lines > 0) {
        pass_to(end, lines);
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
