#include "sim/port_trace.hpp"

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

[[noreturn]] void refuse_trace(const char* why)
{
    refuse_board({"LUMARCA_TRACE: ", trace_path, ": ", why});
}

// A trace that could not be written out whole is cut back to its last
// whole sequence, so that it stays a trace, and a later run may append to
// it.
void write_out()
{
    std::size_t written = 0;
    while (written < buffered) {
        const ssize_t count = write(trace_descriptor, buffer + written, buffered - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            const int error_number = count < 0 ? errno : EIO;
            if (ftruncate(trace_descriptor, whole_length) != 0) {
                // Not a file that can be cut, such as a pipe.
            }
            refuse_trace(error_description(error_number));
        }
        written += static_cast<std::size_t>(count);
    }
    length_written += static_cast<off_t>(written);
    buffered = 0;
}

} // namespace

void start_port_trace(const char* path, int board_descriptor)
{
    trace_path = path;
    trace_descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    struct stat trace {};
    struct stat board {};
    if (trace_descriptor < 0 || fstat(trace_descriptor, &trace) != 0 || fstat(board_descriptor, &board) != 0) {
        refuse_trace(error_description(errno));
    }
    // Lines appended to the board would spoil it for good.
    if (trace.st_dev == board.st_dev && trace.st_ino == board.st_ino) {
        refuse_trace("is the board state file");
    }
    length_written = trace.st_size;
    whole_length = trace.st_size;
    if (trace.st_size == 0) {
        for (char c : TRACE_HEADER) {
            buffer[buffered++] = c;
        }
        buffer[buffered++] = '\n';
        write_port_trace();
    }
}

void record_port_step(const TraceStep& step)
{
    if (trace_descriptor < 0) {
        return;
    }
    if (buffered > TRACE_BUFFER_SIZE - TRACE_LINE_MAX - 1) {
        write_out();
    }
    buffered += format_trace_line(step, buffer + buffered);
    buffer[buffered++] = '\n';
}

void write_port_trace()
{
    write_out();
    whole_length = length_written;
}
