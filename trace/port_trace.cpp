#include "trace/port_trace.hpp"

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

BoardResult refuse_trace(const PortTrace& trace, const char* why)
{
    return refuse({"LUMARCA_TRACE: ", trace.path, ": ", why});
}

void empty_buffer(PortTrace& trace) { trace.end = trace.lines; }

// Waits for a FIFO's room. In kelvo's sequences only where an ending
// signal could break the wait off (false, with EAGAIN, where none could),
// and not once one is held for the sequence's end: false, with EINTR, as
// where one comes meanwhile. From the look at the sequence's flag to the
// wait, which lets them through, the ending signals are held, so that
// none comes unseen between the two.
bool wait_for_room(const PortTrace& trace, RoomWait wait)
{
    pollfd room{.fd = trace.descriptor, .events = POLLOUT, .revents = 0};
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

// Every byte of the buffer, counting those written. A FIFO's reader may
// be slow: its room is waited for, but a signal ends the wait (EINTR), so
// that the run can end; where none could, there is no wait (EAGAIN).
bool write_buffer(PortTrace& trace, RoomWait wait, std::size_t& written)
{
    const auto buffered = static_cast<std::size_t>(trace.end - trace.lines);
    written = 0;
    while (written < buffered) {
        const ssize_t count = write(trace.descriptor, trace.lines + written, buffered - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            trace.sequence_bytes_out += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            if (!wait_for_room(trace, wait)) {
                if (errno == EINTR) {
                    trace.state = RecorderState::wait_broken_off;
                }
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
void write_out(PortTrace& trace, RoomWait wait)
{
    if (trace.descriptor < 0 || trace.state != RecorderState::recording) {
        empty_buffer(trace);
        return;
    }
    // Past the last line's start, the sinks' promise of room was broken.
    const bool overflowed = trace.end > trace.lines + TRACE_LAST_START;
    std::size_t written = 0;
    if (overflowed || !write_buffer(trace, wait, written)) {
        const int error_number = errno;
        empty_buffer(trace);
        if (trace.state == RecorderState::wait_broken_off) {
            return;
        }
        trace.state = RecorderState::sequence_lost;
        if (trace.target == TraceTarget::file && ftruncate(trace.descriptor, trace.whole_length) != 0) {
            // Nothing more can be done for it: the refusal says why.
        }
        static_cast<void>(refuse_trace(
            trace, overflowed ? "a run of accesses too long for the trace's buffer" : error_description(error_number)));
    }
    empty_buffer(trace);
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

void end_trace(PortTrace& trace)
{
    stop_port_trace(trace);
    trace.state = RecorderState::ended;
}

}  // namespace

// About 150,000 lines: the largest sequence, the screen clear's, and
// the lines before it since the last sequence written out.
TraceChar trace_lines[TRACE_BUFFER_SIZE];
PortTrace kelvo_trace{.lines = trace_lines, .room_end = trace_lines + TRACE_ROOM_END, .end = trace_lines};
const volatile std::sig_atomic_t* trace_sequence_running = nullptr;

void stop_port_trace(PortTrace& trace)
{
    if (trace.descriptor >= 0) {
        close(trace.descriptor);
    }
    trace.descriptor = -1;
    empty_buffer(trace);
}

BoardResult open_port_trace(PortTrace& trace, const char* path, const char* board_path)
{
    trace.path = path;
    trace.state = RecorderState::recording;
    trace.sequence_bytes_out = 0;
    // Write-only, so that a FIFO without a reader is refused (ENXIO), where
    // one opened for reading too would be its own reader.
    trace.descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (trace.descriptor < 0) {
        return refuse_trace(trace, errno == ENXIO ? "a FIFO that nobody reads" : error_description(errno));
    }
    struct stat file {};
    struct stat board {};
    if (fstat(trace.descriptor, &file) != 0) {
        return refuse_trace(trace, error_description(errno));
    }
    if (stat(board_path, &board) == 0 && file.st_dev == board.st_dev && file.st_ino == board.st_ino) {
        return refuse_trace(trace, "is the board state file");
    }
    trace.target = S_ISREG(file.st_mode) ? TraceTarget::file : TraceTarget::stream;
    if (trace.target == TraceTarget::stream) {
        return BoardResult::done;
    }
    // A file is read too: its first line, and where its last line ends.
    // It is opened again for that through /proc, which names this very
    // file; where /proc is missing, by its path, and taken only if that is
    // still the same file.
    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", trace.descriptor);
    int readable = open(own, O_RDWR | O_APPEND | O_CLOEXEC);
    if (readable < 0 && errno == ENOENT) {
        readable = open(path, O_RDWR | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct stat again {};
        if (readable >= 0 &&
            (fstat(readable, &again) != 0 || again.st_dev != file.st_dev || again.st_ino != file.st_ino)) {
            close(readable);
            return refuse_trace(trace, "was replaced while it was opened");
        }
    }
    if (readable < 0) {
        return refuse_trace(trace, error_description(errno));
    }
    close(trace.descriptor);
    trace.descriptor = readable;
    if (file.st_size != 0 && !starts_with_header(trace.descriptor)) {
        return refuse_trace(trace, NOT_A_TRACE);
    }
    return BoardResult::done;
}

BoardResult start_port_trace(PortTrace& trace, int board_descriptor)
{
    struct stat file {};
    struct stat board {};
    if (fstat(trace.descriptor, &file) != 0 || (board_descriptor >= 0 && fstat(board_descriptor, &board) != 0)) {
        return refuse_trace(trace, error_description(errno));
    }
    // Lines appended to the board would spoil it for good.
    if (board_descriptor >= 0 && file.st_dev == board.st_dev && file.st_ino == board.st_ino) {
        return refuse_trace(trace, "is the board state file");
    }
    if (trace.target == TraceTarget::stream) {
        trace.whole_length = 0;
    } else if (file.st_size != 0) {
        // Made meanwhile by a run that held the board before this one.
        if (!starts_with_header(trace.descriptor)) {
            return refuse_trace(trace, NOT_A_TRACE);
        }
        trace.whole_length = whole_lines_length(trace.descriptor, file.st_size);
        if (trace.whole_length < 0 ||
            (trace.whole_length != file.st_size && ftruncate(trace.descriptor, trace.whole_length) != 0)) {
            return refuse_trace(trace, error_description(errno));
        }
        return BoardResult::done;
    }
    for (char c : TRACE_HEADER) {
        *trace.end++ = TraceChar{c};
    }
    *trace.end++ = TraceChar{'\n'};
    return write_port_trace(trace);
}

void record_port_step(const TraceStep& step)
{
    if (kelvo_trace.descriptor < 0) {
        return;
    }
    // Inside a sequence, whose room was made where it opened.
    assert(kelvo_trace.end <= trace_lines + TRACE_LAST_START);
    kelvo_trace.end = format_trace_line(step, kelvo_trace.end);
}

void write_trace_out() { write_out(kelvo_trace, RoomWait::while_a_signal_can_end_it); }

BoardResult write_port_trace(PortTrace& trace)
{
    if (trace.descriptor < 0) {
        return BoardResult::done;
    }
    write_out(trace, RoomWait::always);
    trace.sequence_bytes_out = 0;
    switch (trace.state) {
    case RecorderState::wait_broken_off:
        stop_port_trace(trace);
        return BoardResult::busy;
    case RecorderState::sequence_lost:
        trace.state = RecorderState::recording;
        return BoardResult::refused;
    default:
        break;
    }
    if (trace.target == TraceTarget::file) {
        trace.whole_length = lseek(trace.descriptor, 0, SEEK_END);
    }
    return BoardResult::done;
}

BoardResult write_host_trace(PortTrace& trace)
{
    std::size_t written = 0;
    if (write_buffer(trace, RoomWait::always, written)) {
        empty_buffer(trace);
        if (trace.target == TraceTarget::file) {
            trace.whole_length = lseek(trace.descriptor, 0, SEEK_END);
        }
        return BoardResult::done;
    }
    const int error_number = errno;
    // The lines written whole stay written; a file loses the part of a
    // line after them, and a FIFO, which cannot take it back, is sent the
    // rest of it next time.
    std::size_t kept = written;
    if (trace.target == TraceTarget::file) {
        while (kept > 0 && trace.lines[kept - 1] != TraceChar{'\n'}) {
            --kept;
        }
        trace.whole_length += static_cast<off_t>(kept);
        if (ftruncate(trace.descriptor, trace.whole_length) != 0) {
            // Nothing more can be done for it: the refusal says why.
        }
    }
    std::memmove(trace.lines, trace.lines + kept, static_cast<std::size_t>(trace.end - trace.lines) - kept);
    trace.end -= kept;
    return refuse_trace(trace, error_description(error_number));
}

SequenceLines write_sequence_lines()
{
    PortTrace& trace = kelvo_trace;
    if (trace.descriptor < 0) {
        empty_buffer(trace);
        if (trace.state == RecorderState::ended) {
            trace.state = RecorderState::end_told;
            return SequenceLines::left_out;
        }
        return SequenceLines::written;
    }
    write_out(trace, RoomWait::while_a_signal_can_end_it);
    const bool begun = trace.sequence_bytes_out != 0;
    trace.sequence_bytes_out = 0;
    const RecorderState fate = trace.state;
    if (fate == RecorderState::recording) {
        if (trace.target == TraceTarget::file) {
            trace.whole_length = lseek(trace.descriptor, 0, SEEK_END);
        }
        return SequenceLines::written;
    }
    trace.state = RecorderState::recording;
    // What went out of a sequence the board does not take stays in a FIFO
    // (a file is cut back): no later line may follow it.
    if (begun && trace.target == TraceTarget::stream) {
        end_trace(trace);
    }
    if (fate == RecorderState::wait_broken_off) {
        return SequenceLines::broken_off;
    }
    if (ending_signals_held()) {
        end_trace(trace);
        trace.state = RecorderState::end_told;
        return SequenceLines::left_out;
    }
    return SequenceLines::lost;
}
