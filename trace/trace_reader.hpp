// A port trace read a step at a time, for lumarca's compare and replay.
//
// The trace is read a block at a time, and a line in the form recorders
// write it (outb, outw or inb, its digits and its end, whole in the block)
// is read in place by a few loads and table lookups: a trace of a screen
// is 1.5 M lines, each once a step of an emulated program. Any other line,
// and one that crosses the block's end, is read byte by byte and parsed
// as parse_trace_line parses it.
#pragma once

#include "trace/trace_format.hpp"
#include "trace/trace_progress.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Up to eight bytes of text as one word, as they lie in memory.
constexpr std::uint64_t trace_word_of(std::string_view text)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    }
    return word;
}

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
    [[gnu::always_inline]] Next next(TraceStep& step)
    {
        if (read_access_in_place(step)) [[likely]] {
            return Next::step;
        }
        return next_slowly(step);
    }

    // Whether the line ahead is the line of an access that other has just
    // read as a step: it is then passed over, the same step, without being
    // read again. False, with nothing read, where it is not.
    [[gnu::always_inline]] bool pass_line_of(const TraceReader& other)
    {
        if (!line_ahead_is(other.line_, other.line_length_)) {
            return false;
        }
        line_ = at_;
        line_length_ = other.line_length_;
        at_ += line_length_ + 1;
        ++line_number_;
        return true;
    }

    // What pass_lines_alike passed: how many lines, where they lie in this
    // reader's block (until it reads on), and the last of them that wrote
    // a word to each of the two ports it watched (null for none).
    struct Passed {
        long lines = 0;
        const char* start = nullptr;
        const char* end = nullptr;
        const char* last_word_to[2] = {nullptr, nullptr};
    };
    // Passes, in this reader and other at once, the lines ahead that are
    // the same bytes in both, each an access in the recorders' form, found
    // by comparing the blocks as blocks: two equal traces are equal blocks,
    // and each line's form is then checked once, for both. Stops before a
    // line that differs, has another form, or may go on past what was
    // compared; the line-by-line reading goes on from there. Watches word
    // writes to the ports whose four digits are the words watched (as they
    // lie in memory).
    Passed pass_lines_alike(TraceReader& other, const std::uint32_t (&watched)[2]);

    // The lines ahead as they lie in the block, for a reader of lines of
    // the recorders' form of its own (replay): the block's bytes from
    // here, then at least 16 zeros, which end any such line (a line ends
    // in its line end, and no word of zeros starts one). Nothing is read
    // for it: the line-by-line reading reads on where the block has no
    // whole line left, so that a trace coming down a pipe is made as far
    // as it has come before the read that waits for more.
    const char* lines_in_place() const { return at_; }
    // The lines read in place from lines_in_place's start, end just past
    // the last one's line end: passed, as next passes them.
    void passed_in_place(const char* end, long lines);

    // The words the lines of accesses to the board's ports (00D0 to 00DF)
    // start with, which nearly every line of a trace is: the access's name
    // and the port's first three digits one test (inb's in seven bytes).
    static constexpr std::uint64_t OUTB_AT_BOARD = trace_word_of("outb 00D");
    static constexpr std::uint64_t OUTW_AT_BOARD = trace_word_of("outw 00D");
    static constexpr std::uint64_t INB_AT_BOARD = trace_word_of("inb 00D");

    // The value of the two upper-case hexadecimal digits at text, the
    // first the high one; above 0xFF where they are not two such digits.
    static std::uint32_t pair_at(const char* text)
    {
        std::uint16_t pair = 0;
        std::memcpy(&pair, text, sizeof pair);
        return PAIR_VALUES[pair];
    }
    // The same of a pair of bytes as they lie in memory, the first low.
    static std::uint32_t pair_value(std::uint16_t pair) { return PAIR_VALUES[pair]; }

    // The digits of a port as a line holds them, as four bytes in memory:
    // what pass_lines_alike watches.
    static constexpr std::uint32_t port_digits(std::uint16_t port)
    {
        constexpr char DIGITS[] = "0123456789ABCDEF";
        return static_cast<std::uint32_t>(static_cast<unsigned char>(DIGITS[port >> 12 & 0xF])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(DIGITS[port >> 8 & 0xF])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(DIGITS[port >> 4 & 0xF])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(DIGITS[port & 0xF])) << 24;
    }

    // The last step's line as it stands, and its number from 1.
    std::string_view line() const { return {line_, line_length_}; }
    long line_number() const { return line_number_; }
    const char* name() const { return name_; }

    // Writes "lumarca: NAME[:LINE]: what"; gives false.
    bool trouble(const std::string& what) const;

    // Once open: the reading's progress shown by progress, which reports
    // this reader's blocks where it reports, and is cleared before any
    // message of trouble.
    void show_progress(TraceProgress& progress, bool reports = true);

private:
    // No line of a trace is this long but a comment: beyond it a line is
    // kept only as far as this, so that a file without line ends (a
    // picture, /dev/zero) is refused without being held, and a long
    // comment passes; any other line that goes on past it is refused.
    static constexpr std::size_t LINE_ROOM = 80;
    static_assert(LINE_ROOM > TRACE_LINE_MAX && LINE_ROOM > TRACE_HEADER.size());
    static constexpr std::size_t BLOCK_SIZE = std::size_t{64} << 10;
    // Past the bytes read, zeros: a line read in place never looks beyond
    // its end, which it finds before them.
    static constexpr std::size_t BLOCK_SLACK = 32;
    static_assert(BLOCK_SLACK > TRACE_LINE_MAX);

    // The value of every pair of bytes read as two upper-case hexadecimal
    // digits, the first in the low byte; above 0xFF for any other pair. A
    // port's four digits are two lookups, a value's two one.
    static const std::uint16_t* const PAIR_VALUES;
    // Four digits' two pairs, the first in the high half: their value is
    // quad_value, and they are digits where quad_is_bad gives 0.
    static std::uint32_t quad_at(const char* text) { return pair_at(text) << 16 | pair_at(text + 2); }
    static std::uint32_t quad_is_bad(std::uint32_t quad) { return quad & 0xFF00'FF00; }
    static std::uint32_t pair_is_bad(std::uint32_t pair) { return pair & 0xFF00; }
    static std::uint16_t quad_value(std::uint32_t quad) { return static_cast<std::uint16_t>(quad >> 8 | quad); }

    static std::uint64_t word_at(const char* text)
    {
        std::uint64_t word = 0;
        std::memcpy(&word, text, sizeof word);
        return word;
    }
    // The words a line of each access starts with, made by the compiler:
    // written as calls of word_of in the test, they were made again at every
    // line.
    static constexpr std::uint64_t OUTB_WORD = trace_word_of("outb ");
    static constexpr std::uint64_t OUTW_WORD = trace_word_of("outw ");
    static constexpr std::uint64_t INB_WORD = trace_word_of("inb ");

    // A line of an access in the recorders' form at the reading point,
    // whole in the block: read, passed, and given as step. False, with
    // nothing read, for any other.
    [[gnu::always_inline]] bool read_access_in_place(TraceStep& step)
    {
        const char* text = at_;
        if (end_ - text < static_cast<std::ptrdiff_t>(TRACE_LINE_MAX + 1)) {
            return false;
        }
        constexpr std::uint64_t FIVE = (std::uint64_t{1} << 40) - 1;
        constexpr std::uint64_t FOUR = (std::uint64_t{1} << 32) - 1;
        const std::uint64_t word = word_at(text);
        std::size_t length = 0;
        std::uint32_t port = 0;
        std::uint32_t value = 0;
        if ((word & FIVE) == OUTB_WORD) {
            port = quad_at(text + 5);
            value = pair_at(text + 10);
            length = text[9] == ' ' && text[12] == '\n' && (quad_is_bad(port) | pair_is_bad(value)) == 0 ? 12 : 0;
            step.kind = TraceKind::out_byte;
        } else if ((word & FIVE) == OUTW_WORD) {
            port = quad_at(text + 5);
            value = quad_at(text + 10);
            length = text[9] == ' ' && text[14] == '\n' && quad_is_bad(port | value) == 0 ? 14 : 0;
            value = quad_value(value);
            step.kind = TraceKind::out_word;
        } else if ((word & FOUR) == INB_WORD) {
            port = quad_at(text + 4);
            value = pair_at(text + 9);
            length = text[8] == ' ' && text[11] == '\n' && (quad_is_bad(port) | pair_is_bad(value)) == 0 ? 11 : 0;
            step.kind = TraceKind::in_byte;
        }
        if (length == 0) {
            return false;
        }
        step.port = quad_value(port);
        step.value = static_cast<std::uint16_t>(value);
        // The rest of the step as parse_trace_line leaves an access's.
        step.call = BiosCall::start_text_display;
        step.reset = BoardReset::power_on;
        line_ = text;
        line_length_ = length;
        at_ = text + length + 1;
        ++line_number_;
        return true;
    }

    Next next_slowly(TraceStep& step);

    // Whether the block holds at the reading point the length bytes at
    // line (a line of an access, 11 to 14 bytes, read by another reader)
    // and a line's end after them: compared as two words, what follows
    // the line masked off. 16 bytes may be read at line, in the other's
    // block (its slack after it) or its kept_.
    bool line_ahead_is(const char* line, std::size_t length) const
    {
        constexpr std::size_t ACCESS_LINE_MIN = 11;
        constexpr std::size_t ACCESS_LINE_MAX = 14;
        static_assert(LINE_ROOM >= 16 && BLOCK_SLACK >= 16);
        if (length < ACCESS_LINE_MIN || length > ACCESS_LINE_MAX ||
            end_ - at_ < static_cast<std::ptrdiff_t>(TRACE_LINE_MAX + 1)) {
            return false;
        }
        const std::uint64_t mask = ~std::uint64_t{0} >> (8 * (16 - length));
        return word_at(at_) == word_at(line) && ((word_at(at_ + 8) ^ word_at(line + 8)) & mask) == 0 &&
               at_[length] == '\n';
    }

    // Refills the block with what follows the reading point; false, with
    // errno, where the read fails. At the end, nothing is added, and
    // drained_ says so.
    bool refill();
    // The block's lines from the reading point to end (after a line end)
    // passed, lines of them, in this reader; the last is the line read.
    void pass_to(const char* end, long lines);
    // What pass_lines_alike takes at once: the block refilled below it.
    static constexpr std::size_t PASS_ROOM = 4096;
    static constexpr std::size_t PASS_CHUNK = 1024;
    bool drained_ = false;
    // The next byte, read on (and the block refilled) as needed: EOF at
    // the end, and at a read that fails, which sets error.
    int next_byte(bool& error)
    {
        if (at_ == end_ && !refill()) {
            error = true;
            return EOF_BYTE;
        }
        return at_ == end_ ? EOF_BYTE : static_cast<unsigned char>(*at_++);
    }
    static constexpr int EOF_BYTE = -1;

    // At most LINE_ROOM bytes of a first line: a file without line ends
    // that never ends (/dev/zero) is then refused, not read for ever.
    bool read_line(bool& error, bool first = false);

    const char* name_;
    bool standard_input_;
    int descriptor_ = -1;
    char* block_ = nullptr;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    // The last line, in the block or, read byte by byte, in kept_.
    const char* line_ = kept_;
    char kept_[LINE_ROOM];
    std::size_t line_length_ = 0;
    // Whether the line went on past LINE_ROOM.
    bool line_longer_ = false;
    // False for a last line without its end: a run killed as it wrote.
    bool line_ended_ = true;
    long line_number_ = 0;
    long long bytes_read_ = 0;
    TraceProgress* progress_ = nullptr;
    bool reports_progress_ = false;
};
