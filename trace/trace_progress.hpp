// How far the reading of a long trace is (an emulator's runs to hundreds
// of millions of lines), for replay and compare: on the error stream
// while it is a terminal, one line drawn again in place at each megabyte
// read, "lumarca: NAME: LINES lines, READ of SIZE MB", and cleared once
// the reading ends or before a message of the reader's; nothing where the
// error stream is no terminal.
#pragma once

#include <cstddef>

class TraceProgress {
public:
    TraceProgress() = default;
    ~TraceProgress() { clear(); }
    TraceProgress(const TraceProgress&) = delete;
    TraceProgress& operator=(const TraceProgress&) = delete;

    // For the trace named name, open at descriptor (its size known where
    // it is a regular file).
    void start(const char* name, int descriptor);
    // After each block read: the bytes read so far and the lines done.
    void read(long long bytes, long lines)
    {
        if (shown_ && bytes >= next_report_) {
            report(bytes, lines);
        }
    }
    // Clears the line, where one is drawn.
    void clear();

private:
    static constexpr long long REPORT_EVERY = 1 << 20;
    static constexpr long long MEGABYTE = 1000 * 1000;
    void report(long long bytes, long lines);

    const char* name_ = "";
    bool shown_ = false;
    long long size_ = -1;  // not known
    long long next_report_ = 0;
    std::size_t drawn_ = 0;  // the characters on the terminal's line
};
