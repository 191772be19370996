#include "sim/port_trace.hpp"

#include "os/whole_io.hpp"
#include "sim/board_fault.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// About 70,000 lines: a row of the picture at any size (a row of tiles
// aside) is written out at once, the screen clear's 128,160 words in two
// parts.
constexpr std::size_t TRACE_BUFFER_SIZE = std::size_t{1} << 20;
char buffer[TRACE_BUFFER_SIZE];
std::size_t buffered = 0;

const char* trace_path = "";
int trace_descriptor = -1;
// The trace's length as written so far, and as it was at the end of the
// last sequence written out whole.
off_t length_written = 0;
off_t whole_length = 0;

BoardResult refuse_trace(const char* why) { return refuse({"LUMARCA_TRACE: ", trace_path, ": ", why}); }

// A trace that could not be written out whole is cut back to its last
// whole sequence, so that it stays a trace, and a later run may append to
// it.
BoardResult write_out()
{
    if (!write_all(trace_descriptor, buffer, buffered)) {
        const int error_number = errno;
        if (ftruncate(trace_descriptor, whole_length) != 0) {
            // Not a file that can be cut, such as a pipe.
        }
        return refuse_trace(error_description(error_number));
    }
    length_written += static_cast<off_t>(buffered);
    buffered = 0;
    return BoardResult::done;
}

} // namespace

BoardResult start_port_trace(const char* path, int board_descriptor)
{
    trace_path = path;
    trace_descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    struct stat trace {};
    struct stat board {};
    if (trace_descriptor < 0 || fstat(trace_descriptor, &trace) != 0 || fstat(board_descriptor, &board) != 0) {
        return refuse_trace(error_description(errno));
    }
    // Lines appended to the board would spoil it for good.
    if (trace.st_dev == board.st_dev && trace.st_ino == board.st_ino) {
        return refuse_trace("is the board state file");
    }
    length_written = trace.st_size;
    whole_length = trace.st_size;
    if (trace.st_size != 0) {
        return BoardResult::done;
    }
    for (char c : TRACE_HEADER) {
        buffer[buffered++] = c;
    }
    buffer[buffered++] = '\n';
    return write_port_trace();
}

void record_port_step(const TraceStep& step)
{
    if (trace_descriptor < 0) {
        return;
    }
    if (buffered > TRACE_BUFFER_SIZE - TRACE_LINE_MAX - 1 && write_out() != BoardResult::done) {
        end_by_board_fault();
    }
    buffered += format_trace_line(step, buffer + buffered);
    buffer[buffered++] = '\n';
}

BoardResult write_port_trace()
{
    const BoardResult written = write_out();
    whole_length = length_written;
    return written;
}
