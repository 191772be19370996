#include "os/whole_io.hpp"

#include <cerrno>
#include <unistd.h>

namespace {

// Calls transfer(cursor, size left, offset) until every byte has gone; a
// transfer that takes or gives nothing fails with end_error.
template <typename Cursor, typename Transfer>
bool transfer_all(Cursor cursor, std::size_t size, off_t offset, Transfer transfer, int end_error = EIO)
{
    while (size > 0) {
        const ssize_t count = transfer(cursor, size, offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            if (count == 0) {
                errno = end_error;
            }
            return false;
        }
        cursor += count;
        size -= static_cast<std::size_t>(count);
        offset += count;
    }
    return true;
}

}  // namespace

bool write_all(int descriptor, const void* bytes, std::size_t size)
{
    return transfer_all(
        static_cast<const char*>(bytes), size, 0, [descriptor](const char* cursor, std::size_t left, off_t) {
            return write(descriptor, cursor, left);
        });
}

bool pwrite_all(int descriptor, const void* bytes, std::size_t size, off_t offset)
{
    return transfer_all(
        static_cast<const char*>(bytes), size, offset, [descriptor](const char* cursor, std::size_t left, off_t at) {
            return pwrite(descriptor, cursor, left, at);
        });
}

bool pread_all(int descriptor, void* bytes, std::size_t size, off_t offset)
{
    return transfer_all(
        static_cast<char*>(bytes), size, offset, [descriptor](char* cursor, std::size_t left, off_t at) {
            return pread(descriptor, cursor, left, at);
        });
}

bool pread_all_or_end(int descriptor, void* bytes, std::size_t size, off_t offset)
{
    return transfer_all(
        static_cast<char*>(bytes),
        size,
        offset,
        [descriptor](char* cursor, std::size_t left, off_t at) { return pread(descriptor, cursor, left, at); },
        0);
}
