#include "sim/result.hpp"

#include <cstddef>
#include <cstring>

namespace {

// A path of the longest a system call takes, and words around it. Each
// thread's own, as errno is: a library host may open boards on several.
constexpr std::size_t REFUSAL_SIZE = 4096 + 256;
thread_local char refusal[REFUSAL_SIZE];
thread_local int refusal_error;

void append(const char* text)
{
    std::size_t used = std::strlen(refusal);
    // One byte stays free for the terminator: of 4352, at most 4351 hold text, and the rest is
    // cut.
    while (*text != '\0' && used + 1 < REFUSAL_SIZE) {
        refusal[used++] = *text++;
    }
    refusal[used] = '\0';
}

}  // namespace

const char* board_refusal() { return refusal; }

int board_refusal_error() { return refusal_error; }

BoardResult refuse(const char* path, const char* reason, int error_number)
{
    refusal[0] = '\0';
    refusal_error = error_number;
    append(path);
    append(": ");
    append(reason);
    if (error_number != 0) {
        append(": ");
        append(error_description(error_number));
    }
    return BoardResult::refused;
}

BoardResult refuse(std::initializer_list<const char*> parts)
{
    refusal[0] = '\0';
    refusal_error = 0;
    for (const char* part : parts) {
        append(part);
    }
    return BoardResult::refused;
}

const char* error_description(int error_number)
{
    // Null for a number the C library does not know.
    const char* description = strerrordesc_np(error_number);
    return description != nullptr ? description : "unknown error";
}
