#include "trace/trace_progress.hpp"

#include "os/whole_io.hpp"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

void TraceProgress::start(const char* name, int descriptor)
{
    name_ = name;
    shown_ = isatty(STDERR_FILENO) == 1;
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        size_ = status.st_size;
    }
    next_report_ = REPORT_EVERY;
}

void TraceProgress::report(long long bytes, long lines)
{
    next_report_ = (bytes / REPORT_EVERY + 1) * REPORT_EVERY;
    char text[512];
    // Megabytes to a tenth: those read cut, the size rounded.
    const long long tenths = bytes * 10 / MEGABYTE;
    const long long size_tenths = (size_ * 10 + MEGABYTE / 2) / MEGABYTE;
    const int length =
        size_ >= 0
            ? std::snprintf(text,
                            sizeof text,
                            "\rlumarca: %s: %ld lines, %lld.%lld of %lld.%lld MB",
                            name_,
                            lines,
                            tenths / 10,
                            tenths % 10,
                            size_tenths / 10,
                            size_tenths % 10)
            : std::snprintf(
                  text, sizeof text, "\rlumarca: %s: %ld lines, %lld.%lld MB", name_, lines, tenths / 10, tenths % 10);
    if (length < 0) {
        return;
    }
    std::size_t used =
        static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length) : sizeof text - 1;
    // What a longer line before left of itself, blanked.
    std::size_t visible = used - 1;
    while (visible < drawn_ && used < sizeof text) {
        text[used++] = ' ';
        ++visible;
    }
    drawn_ = visible;
    // A terminal that takes no more is no reason to stop the reading.
    static_cast<void>(write_all(STDERR_FILENO, text, used));
}

void TraceProgress::clear()
{
    if (!shown_ || drawn_ == 0) {
        return;
    }
    char blank[512];
    const std::size_t length = drawn_ + 2 < sizeof blank ? drawn_ + 2 : sizeof blank;
    std::memset(blank, ' ', length);
    blank[0] = '\r';
    blank[length - 1] = '\r';
    static_cast<void>(write_all(STDERR_FILENO, blank, length));
    drawn_ = 0;
}
