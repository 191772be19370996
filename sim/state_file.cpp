#include "sim/state_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends to a zero-terminated buffer, cutting what does not fit.
template <std::size_t Size>
void append(char (&buffer)[Size], const char* text)
{
    std::size_t used = std::strlen(buffer);
    while (*text != '\0' && used + 1 < Size) {
        buffer[used++] = *text++;
    }
    buffer[used] = '\0';
}

template <std::size_t Size>
void append_number(char (&buffer)[Size], unsigned long long number)
{
    char digits[24];
    char* cursor = digits + sizeof digits - 1;
    *cursor = '\0';
    do {
        *--cursor = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    append(buffer, cursor);
}

bool fail(BoardText& why, const char* path, const char* reason, int error_number = 0)
{
    why.text[0] = '\0';
    append(why.text, path);
    append(why.text, ": ");
    append(why.text, reason);
    if (error_number != 0) {
        append(why.text, ": ");
        const char* description = strerrordesc_np(error_number);
        append(why.text, description != nullptr ? description : "unknown error");
    }
    return false;
}

bool fits(const char* text, std::size_t size) { return std::strlen(text) < size; }

// Room for ".new-" and a process id behind the path of a board being made.
constexpr std::size_t TEMPORARY_SUFFIX_ROOM = 32;

// Makes the board under a name of its own and links it into place, so that
// nobody ever sees a half-made state file.
bool create_board_file(const char* path, BoardText& why)
{
    if (!fits(path, BOARD_PATH_SIZE - TEMPORARY_SUFFIX_ROOM)) {
        return fail(why, path, "path too long");
    }
    char temporary[BOARD_PATH_SIZE] = "";
    append(temporary, path);
    append(temporary, ".new-");
    append_number(temporary, static_cast<unsigned long long>(getpid()));
    const int descriptor = open(temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return fail(why, path, "cannot create board state file", errno);
    }
    bool made = ftruncate(descriptor, static_cast<off_t>(BOARD_STATE_SIZE)) == 0;
    int error_number = errno;
    if (made) {
        void* mapping = mmap(nullptr, BOARD_STATE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        made = mapping != MAP_FAILED;
        error_number = errno;
        if (made) {
            power_on(*static_cast<BoardState*>(mapping));
            munmap(mapping, BOARD_STATE_SIZE);
        }
    }
    close(descriptor);
    if (made && link(temporary, path) != 0 && errno != EEXIST) {
        made = false;
        error_number = errno;
    }
    unlink(temporary);
    return made ? true : fail(why, path, "cannot create board state file", error_number);
}

bool is_board_state(const BoardState& state)
{
    return std::memcmp(state.magic, BOARD_STATE_MAGIC, sizeof state.magic) == 0 &&
           state.version == BOARD_STATE_VERSION && state.size == BOARD_STATE_SIZE;
}

} // namespace

bool default_board_path(char (&path)[BOARD_PATH_SIZE])
{
    path[0] = '\0';
    const char* named = std::getenv("LUMARCA_BOARD");
    const char* runtime_directory = std::getenv("XDG_RUNTIME_DIR");
    const char* temporary_directory = std::getenv("TMPDIR");
    if (named != nullptr && named[0] != '\0') {
        append(path, named);
        return fits(named, BOARD_PATH_SIZE);
    }
    if (runtime_directory != nullptr && runtime_directory[0] != '\0') {
        append(path, runtime_directory);
        append(path, "/lumarca.board");
    } else {
        append(path, temporary_directory != nullptr && temporary_directory[0] != '\0' ? temporary_directory : "/tmp");
        append(path, "/lumarca-");
        append_number(path, static_cast<unsigned long long>(getuid()));
        append(path, ".board");
    }
    return fits(path, BOARD_PATH_SIZE - 1);
}

bool open_board_file(const char* path, BoardAccess access, BoardFile& board, BoardText& why)
{
    const bool writing = access == BoardAccess::read_write;
    const int flags = (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int descriptor = open(path, flags);
    if (descriptor < 0 && errno == ENOENT) {
        if (!create_board_file(path, why)) {
            return false;
        }
        descriptor = open(path, flags);
    }
    if (descriptor < 0) {
        return fail(why, path, writing ? "cannot open board state file for drawing" : "cannot open board state file",
                    errno);
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<unsigned long long>(status.st_size) != BOARD_STATE_SIZE) {
        close(descriptor);
        return fail(why, path, "not a board state file (not a file of the board's size)");
    }
    void* mapping = mmap(nullptr, BOARD_STATE_SIZE, writing ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                         descriptor, 0);
    if (mapping == MAP_FAILED) {
        const int error_number = errno;
        close(descriptor);
        return fail(why, path, "cannot map board state file", error_number);
    }
    auto* state = static_cast<BoardState*>(mapping);
    if (!is_board_state(*state)) {
        munmap(mapping, BOARD_STATE_SIZE);
        close(descriptor);
        return fail(why, path, "not a board state file (wrong magic or layout version)");
    }
    // Two drawing runs on one board take turns, so their port sequences
    // never interleave. The lock goes with the process.
    if (writing) {
        while (flock(descriptor, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error_number = errno;
                munmap(mapping, BOARD_STATE_SIZE);
                close(descriptor);
                return fail(why, path, "cannot lock board state file", error_number);
            }
        }
    }
    board.state = state;
    board.descriptor = descriptor;
    return true;
}
