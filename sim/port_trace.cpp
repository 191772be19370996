#include "sim/port_trace.hpp"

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
// lines are dropped, and its end refused (or, for a signal that came while
// a slow reader kept the trace waiting, the trace given up).
bool sequence_lost = false;
bool wait_broken_off = false;

constexpr char NOT_A_TRACE[] = "not a trace (its first line is not \"# lumarca trace 1\"); name another file";

BoardResult refuse_trace(const char* why) { return refuse({"LUMARCA_TRACE: ", trace_path, ": ", why}); }

void empty_buffer() { trace_end = trace_lines; }

// Every byte of the buffer. A FIFO's reader may be slow: its room is
// waited for, but a signal ends the wait (EINTR), so that the run can end.
bool write_buffer()
{
    const auto buffered = static_cast<std::size_t>(trace_end - trace_lines);
    std::size_t written = 0;
    while (written < buffered) {
        const ssize_t count = write(trace_descriptor, trace_lines + written, buffered - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            pollfd room{.fd = trace_descriptor, .events = POLLOUT, .revents = 0};
            if (poll(&room, 1, -1) < 0) {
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
void write_out()
{
    if (trace_descriptor < 0 || sequence_lost) {
        empty_buffer();
        return;
    }
    // Past the last line's start, the sinks' promise of room was broken.
    const bool overflowed = trace_end > trace_lines + TRACE_LAST_START;
    if (overflowed || !write_buffer()) {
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

}  // namespace

// About 70,000 lines: a row of the picture at any size is written out at
// once; a longer sequence (the screen clear's 128,160 words, the tiles of
// a pixel) at its points of room, as the buffer fills.
TraceChar trace_lines[TRACE_BUFFER_SIZE];
TraceChar* trace_end = trace_lines;

void stop_port_trace() { abandon_port_trace(); }

BoardResult open_port_trace(const char* path, const char* board_path)
{
    trace_path = path;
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
    make_trace_room();
    trace_end = format_trace_line(step, trace_end);
}

void write_trace_out() { write_out(); }

BoardResult write_port_trace()
{
    if (trace_descriptor < 0) {
        return BoardResult::done;
    }
    write_out();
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
