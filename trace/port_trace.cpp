#include "trace/port_trace.hpp"

#include "os/signals.hpp"
#include "os/whole_io.hpp"
#include "sim/resolved_path.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Character devices by their numbers, as Linux gives them.
struct DeviceNumbers {
    unsigned first_major;
    unsigned last_major;
    unsigned first_minor;
    unsigned last_minor;
};
constexpr unsigned ANY_MINOR = ~0u;
constexpr DeviceNumbers NULL_DEVICE = {1, 1, 3, 3};
// The terminals, which are opened to be asked whether they are one: the
// old and the new pseudo-terminals, the consoles and serial lines,
// /dev/tty and /dev/console, and USB's serial lines. No other device is
// opened, as opening one may do something (a tape's rewind, a watchdog's
// start, a new pseudo-terminal).
constexpr DeviceNumbers TERMINAL_DEVICES[] = {
    {3, 3, 0, ANY_MINOR},
    {4, 4, 0, ANY_MINOR},
    {5, 5, 0, 1},
    {136, 143, 0, ANY_MINOR},
    {166, 166, 0, ANY_MINOR},
    {188, 188, 0, ANY_MINOR},
};

bool numbered(const struct stat& file, const DeviceNumbers& numbers)
{
    const unsigned device_major = major(file.st_rdev);
    const unsigned device_minor = minor(file.st_rdev);
    return device_major >= numbers.first_major && device_major <= numbers.last_major &&
           device_minor >= numbers.first_minor && device_minor <= numbers.last_minor;
}

bool may_be_terminal(const struct stat& file)
{
    for (const DeviceNumbers& numbers : TERMINAL_DEVICES) {
        if (numbered(file, numbers)) {
            return true;
        }
    }
    return false;
}

constexpr char NOT_A_PLACE[] = "not a regular file, a FIFO, a terminal or /dev/null, which are all a trace may be";

// A name taken meanwhile, or gone, is looked at again, as long as this.
constexpr int MOST_OPENING_TRIES = 8;
// What open_trace_file gives where it has refused the trace itself.
constexpr int TRACE_REFUSED = -1;

// Opens the trace at its resolved name, never following a link there and
// without waiting, into trace.descriptor, its status into file: a
// regular file for reading and appending, made readable and writable by
// its owner alone where there is none; a FIFO, a terminal or /dev/null
// for appending. What is there is judged before it is opened, by the
// kernel's protected rules (may_trust), whatever the host's settings, and
// taken only if it is what was judged. 0, an errno (EEXIST and ENOENT
// where the name was taken or left meanwhile), or TRACE_REFUSED.
int open_trace_file(PortTrace& trace, const ResolvedPath& at, struct stat& file)
{
    constexpr int OPENING = O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat found {};
    if (fstatat(at.folder(), at.name(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return errno;
        }
        const int made = openat(at.folder(), at.name(), O_RDWR | O_CREAT | O_EXCL | OPENING, 0600);
        if (made < 0) {
            return errno;
        }
        trace.descriptor = made;
        // Whatever the umask, as the board is.
        if (fchmod(made, 0600) != 0 || fstat(made, &file) != 0) {
            return errno;
        }
        return 0;
    }
    if (S_ISLNK(found.st_mode)) {
        return EEXIST;  // put there since the path was resolved
    }
    int access = O_WRONLY;
    if (S_ISREG(found.st_mode) || S_ISFIFO(found.st_mode)) {
        if (!may_trust(at.folder(), found)) {
            static_cast<void>(refuse_trace(trace,
                                           S_ISFIFO(found.st_mode)
                                               ? "a FIFO of another user's, in a sticky folder anyone may write "
                                                 "in, is not written to"
                                               : "a file of another user's, in a sticky folder anyone may write in, "
                                                 "is not written to"));
            return TRACE_REFUSED;
        }
        // A file is read too: its first line, and where its last line ends.
        // A FIFO is opened for writing alone, so that one without a reader
        // is refused (ENXIO), where one opened for reading too would be its
        // own reader.
        access = S_ISREG(found.st_mode) ? O_RDWR : O_WRONLY;
    } else if (S_ISDIR(found.st_mode)) {
        return EISDIR;
    } else if (!S_ISCHR(found.st_mode) || (!numbered(found, NULL_DEVICE) && !may_be_terminal(found))) {
        static_cast<void>(refuse_trace(trace, NOT_A_PLACE));
        return TRACE_REFUSED;
    }
    const int opened = openat(at.folder(), at.name(), access | OPENING);
    if (opened < 0 && errno == ENXIO && S_ISFIFO(found.st_mode)) {
        static_cast<void>(refuse_trace(trace, "a FIFO that nobody reads"));
        return TRACE_REFUSED;
    }
    if (opened < 0) {
        // A link put there meanwhile is a name taken.
        return errno == ELOOP ? EEXIST : errno;
    }
    if (fstat(opened, &file) != 0) {
        const int error_number = errno;
        close(opened);
        return error_number;
    }
    if (file.st_dev != found.st_dev || file.st_ino != found.st_ino) {
        close(opened);
        return EEXIST;
    }
    trace.descriptor = opened;
    if (S_ISCHR(file.st_mode) && !numbered(file, NULL_DEVICE) && isatty(opened) == 0) {
        static_cast<void>(refuse_trace(trace, NOT_A_PLACE));
        return TRACE_REFUSED;
    }
    return 0;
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
    trace.descriptor = -1;
    ResolvedPath at;
    if (const int failure = resolve_path(AT_FDCWD, path, LastName::followed, at); failure != 0) {
        return refuse_trace(trace, resolution_failure(failure));
    }
    struct stat file {};
    for (int tries = 0; trace.descriptor < 0; ++tries) {
        if (tries == MOST_OPENING_TRIES) {
            return refuse_trace(trace, "was replaced while it was opened");
        }
        const int failure = open_trace_file(trace, at, file);
        if (failure == TRACE_REFUSED) {
            return BoardResult::refused;
        }
        if (failure != 0 && failure != EEXIST && failure != ENOENT) {
            return refuse_trace(trace, error_description(failure));
        }
    }
    struct stat board {};
    if (stat(board_path, &board) == 0 && file.st_dev == board.st_dev && file.st_ino == board.st_ino) {
        return refuse_trace(trace, "is the board state file");
    }
    trace.target = S_ISREG(file.st_mode) ? TraceTarget::file : TraceTarget::stream;
    if (trace.target == TraceTarget::file && file.st_size != 0 && !starts_with_header(trace.descriptor)) {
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
