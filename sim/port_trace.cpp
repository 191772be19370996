#include "sim/port_trace.hpp"

#include "os/signals.hpp"
#include "os/whole_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* trace_path = "";
int trace_descriptor = -1;
bool trace_is_file = false;
// The trace's length at the end of the last sequence written out whole.
off_t whole_length = 0;
// Set when part of the sequence could not be written, and why: its other
// lines are dropped, and its end refused, or broken off by a signal that
// came while a slow reader kept the trace waiting.
bool sequence_lost = false;
bool wait_broken_off = false;
// Whether any of the sequence's lines have gone out: a FIFO cannot take
// them back.
bool sequence_begun = false;
// Set once the trace lacks lines that cannot come after what went out
// before them: nothing more is written, and kelvo says so once.
bool trace_ended = false;
bool trace_end_told = false;

// Whether a slow reader's room is waited for: always at the first line and
// in a library host, which choose for themselves; in kelvo's sequences
// only while an ending signal can break the wait off, so that nothing but
// the reader keeps a run from its end.
enum class RoomWait { always, while_a_signal_can_end_it };

// Whether mask holds every ending signal: none could break a wait off.
bool holds_every_ending_signal(const sigset_t& mask)
{
    for (int signal_number : ENDING_SIGNALS) {
        if (sigismember(&mask, signal_number) == 0) {
            return false;
        }
    }
    return true;
}

bool ending_signals_held()
{
    sigset_t held;
    sigprocmask(SIG_BLOCK, nullptr, &held);
    return holds_every_ending_signal(held);
}

constexpr char NOT_A_TRACE[] = "not a trace (its first line is not \"# lumarca trace 1\"); name another file";

BoardResult refuse_trace(const char* why) { return refuse({"LUMARCA_TRACE: ", trace_path, ": ", why}); }

void empty_buffer() { trace_end = trace_lines; }

// Waits for a FIFO's room. In kelvo's sequences only where an ending
// signal could break the wait off (false, with EAGAIN, where none could),
// and not once one is held for the sequence's end: false, with EINTR, as
// where one comes meanwhile. From the look at the sequence's flag to the
// wait, which lets them through, the ending signals are held, so that
// none comes unseen between the two.
bool wait_for_room(RoomWait wait)
{
    pollfd room{.fd = trace_descriptor, .events = POLLOUT, .revents = 0};
    if (wait == RoomWait::always) {
        return poll(&room, 1, -1) >= 0;
    }
    const sigset_t ending = ending_signal_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    bool waited = false;
    if (holds_every_ending_signal(before)) {
        errno = EAGAIN;
    } else if (trace_sequence_running != nullptr && *trace_sequence_running == SEQUENCE_SIGNAL_HELD) {
        errno = EINTR;
    } else {
        waited = ppoll(&room, 1, nullptr, &before) >= 0;
    }
    const int error_number = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error_number;
    return waited;
}

// Every byte of the buffer. A FIFO's reader may be slow: its room is
// waited for, but a signal ends the wait (EINTR), so that the run can end;
// where none could, there is no wait (EAGAIN).
bool write_buffer(RoomWait wait)
{
    const auto buffered = static_cast<std::size_t>(trace_end - trace_lines);
    std::size_t written = 0;
    while (written < buffered) {
        const ssize_t count = write(trace_descriptor, trace_lines + written, buffered - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            sequence_begun = true;
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            if (!wait_for_room(wait)) {
                wait_broken_off = errno == EINTR;
                return false;
            }
            continue;
        }
        if (count == 0) {
            errno = EIO;
        }
        return false;
    }
    return true;
}

// What has been recorded, written out; a failure loses the sequence, and
// cuts the file back to the end of the last one written whole, so that it
// stays a trace that a later run may append to.
void write_out(RoomWait wait)
{
    if (trace_descriptor < 0 || sequence_lost) {
        empty_buffer();
        return;
    }
    // Past the last line's start, the sinks' promise of room was broken.
    const bool overflowed = trace_end > trace_lines + TRACE_LAST_START;
    if (overflowed || !write_buffer(wait)) {
        const int error_number = errno;
        sequence_lost = true;
        empty_buffer();
        if (wait_broken_off) {
            return;
        }
        if (trace_is_file && ftruncate(trace_descriptor, whole_length) != 0) {
            // Nothing more can be done for it: the refusal says why.
        }
        static_cast<void>(refuse_trace(overflowed ? "a run of accesses too long for the trace's buffer"
                                                  : error_description(error_number)));
    }
    empty_buffer();
}

bool starts_with_header(int descriptor)
{
    char first[TRACE_HEADER.size() + 1];
    return pread_all(descriptor, first, sizeof first, 0) &&
           std::memcmp(first, TRACE_HEADER.data(), TRACE_HEADER.size()) == 0 && first[TRACE_HEADER.size()] == '\n';
}

// The length of the trace up to the end of its last whole line. A run
// killed as it wrote may have left a line cut short.
off_t whole_lines_length(int descriptor, off_t length)
{
    char block[4096];
    while (length > 0) {
        const off_t start = length > static_cast<off_t>(sizeof block) ? length - static_cast<off_t>(sizeof block) : 0;
        const auto size = static_cast<std::size_t>(length - start);
        if (!pread_all(descriptor, block, size, start)) {
            return -1;
        }
        for (std::size_t i = size; i > 0; --i) {
            if (block[i - 1] == '\n') {
                return start + static_cast<off_t>(i);
            }
        }
        length = start;
    }
    return 0;
}

void abandon_port_trace()
{
    if (trace_descriptor >= 0) {
        close(trace_descriptor);
    }
    trace_descriptor = -1;
    empty_buffer();
}

void end_trace()
{
    abandon_port_trace();
    trace_ended = true;
}

}  // namespace

// About 150,000 lines: the largest sequence, the screen clear's, and
// the lines before it since the last sequence written out.
TraceChar trace_lines[TRACE_BUFFER_SIZE];
TraceChar* trace_end = trace_lines;
const volatile std::sig_atomic_t* trace_sequence_running = nullptr;

void stop_port_trace() { abandon_port_trace(); }

BoardResult open_port_trace(const char* path, const char* board_path)
{
    trace_path = path;
    sequence_lost = false;
    wait_broken_off = false;
    sequence_begun = false;
    trace_ended = false;
    trace_end_told = false;
    // Write-only, so that a FIFO without a reader is refused (ENXIO), where
    // one opened for reading too would be its own reader.
    trace_descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (trace_descriptor < 0) {
        return refuse_trace(errno == ENXIO ? "a FIFO that nobody reads" : error_description(errno));
    }
    struct stat trace {};
    struct stat board {};
    if (fstat(trace_descriptor, &trace) != 0) {
        return refuse_trace(error_description(errno));
    }
    if (stat(board_path, &board) == 0 && trace.st_dev == board.st_dev && trace.st_ino == board.st_ino) {
        return refuse_trace("is the board state file");
    }
    trace_is_file = S_ISREG(trace.st_mode);
    if (!trace_is_file) {
        return BoardResult::done;
    }
    // A file is read too: its first line, and where its last line ends.
    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", trace_descriptor);
    const int readable = open(own, O_RDWR | O_APPEND | O_CLOEXEC);
    if (readable < 0) {
        return refuse_trace(error_description(errno));
    }
    close(trace_descriptor);
    trace_descriptor = readable;
    if (trace.st_size != 0 && !starts_with_header(trace_descriptor)) {
        return refuse_trace(NOT_A_TRACE);
    }
    return BoardResult::done;
}

BoardResult start_port_trace(int board_descriptor)
{
    struct stat trace {};
    struct stat board {};
    if (fstat(trace_descriptor, &trace) != 0 || (board_descriptor >= 0 && fstat(board_descriptor, &board) != 0)) {
        return refuse_trace(error_description(errno));
    }
    // Lines appended to the board would spoil it for good.
    if (board_descriptor >= 0 && trace.st_dev == board.st_dev && trace.st_ino == board.st_ino) {
        return refuse_trace("is the board state file");
    }
    if (!trace_is_file) {
        whole_length = 0;
    } else if (trace.st_size != 0) {
        // Made meanwhile by a run that held the board before this one.
        if (!starts_with_header(trace_descriptor)) {
            return refuse_trace(NOT_A_TRACE);
        }
        whole_length = whole_lines_length(trace_descriptor, trace.st_size);
        if (whole_length < 0 || (whole_length != trace.st_size && ftruncate(trace_descriptor, whole_length) != 0)) {
            return refuse_trace(error_description(errno));
        }
        return BoardResult::done;
    }
    for (char c : TRACE_HEADER) {
        *trace_end++ = TraceChar{c};
    }
    *trace_end++ = TraceChar{'\n'};
    return write_port_trace();
}

void record_port_step(const TraceStep& step)
{
    if (trace_descriptor < 0) {
        return;
    }
    // Inside a sequence, whose room was made where it opened.
    assert(trace_end <= trace_lines + TRACE_LAST_START);
    trace_end = format_trace_line(step, trace_end);
}

// Only kelvo's sequences outgrow the buffer: a library host's lines are
// written out one by one.
void write_trace_out() { write_out(RoomWait::while_a_signal_can_end_it); }

BoardResult write_port_trace()
{
    if (trace_descriptor < 0) {
        return BoardResult::done;
    }
    write_out(RoomWait::always);
    sequence_begun = false;
    if (wait_broken_off) {
        abandon_port_trace();
        return BoardResult::busy;
    }
    if (sequence_lost) {
        sequence_lost = false;
        return BoardResult::refused;
    }
    if (trace_is_file) {
        whole_length = lseek(trace_descriptor, 0, SEEK_END);
    }
    return BoardResult::done;
}

SequenceLines write_sequence_lines()
{
    if (trace_descriptor < 0) {
        empty_buffer();
        if (trace_ended && !trace_end_told) {
            trace_end_told = true;
            return SequenceLines::left_out;
        }
        return SequenceLines::written;
    }
    write_out(RoomWait::while_a_signal_can_end_it);
    const bool begun = sequence_begun;
    sequence_begun = false;
    if (!sequence_lost) {
        if (trace_is_file) {
            whole_length = lseek(trace_descriptor, 0, SEEK_END);
        }
        return SequenceLines::written;
    }
    sequence_lost = false;
    // What went out of a sequence the board does not take stays in a FIFO
    // (a file is cut back): no later line may follow it.
    if (begun && !trace_is_file) {
        end_trace();
    }
    if (wait_broken_off) {
        wait_broken_off = false;
        return SequenceLines::broken_off;
    }
    if (ending_signals_held()) {
        end_trace();
        trace_end_told = true;
        return SequenceLines::left_out;
    }
    return SequenceLines::lost;
}
