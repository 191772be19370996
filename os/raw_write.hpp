// Writing to the error stream without stdio, as a signal handler may (it
// may have interrupted a stdio call): every byte, or as many as the
// stream takes before it fails, which nothing can then report.
#pragma once

#include <cstddef>
#include <cstring>
#include <unistd.h>

inline void write_error_raw(const char* text, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

inline void write_error_raw(const char* text) { write_error_raw(text, std::strlen(text)); }
