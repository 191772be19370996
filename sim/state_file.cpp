// What the board state file keeps true, and who relies on what.
//
// Locks. A drawing run holds an exclusive flock on the open file from its
// connection to the end of the process; a reset holds the same lock on
// the old board while it puts the new one in its place. Whoever gets the
// lock then checks that the path still names the file it locked, and
// takes the one at the path if not. Lookers (status, snapshot, the window,
// the terminal) take no lock and copy the whole file with pread, so
// nothing they do can block a run or be faulted by a truncation. The wait
// for another's lock is the one place where the ending signals are let
// through, and nothing has been changed by then; after a second of it the
// waiter says so, once.
//
// Creation and resets. A new board is written whole into a file without a
// name (sim/whole_file.hpp), synced, and then linked into place (a
// creation: if another run linked one first, its board is taken) or
// renamed over the old one (a reset, which keeps the old one's
// permissions), with every maskable signal held. Whatever ends the process
// meanwhile leaves the old board or the new one, and nothing else.
//
// Checks. Only a regular file of the board's size is opened, without
// blocking; the header (magic, layout version, size) is checked once the
// lock is held. In the shared temporary folder the folder and the file
// must be the user's own and closed to others, and links are not
// followed; $XDG_RUNTIME_DIR must be the user's and closed to others.
//
// Drawing. A drawing run maps the file shared, its disk blocks reserved
// first, so that a full disk is a refusal here and not a fault at a later
// store. A file cut short by something else faults the next store
// (SIGBUS), which the platform reports.
//
// Signals. kelvo's handlers reach open_board_file to reset the board on a
// break, but never while the program itself is inside this file: it
// connects with the ending signals held, and a handler that lands in the
// wait for the lock leaves the board alone (board_connecting).
#include "sim/state_file.hpp"

#include "sim/board_fault.hpp"
#include "sim/whole_file.hpp"
#include "os/signals.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Fills why with "path: reason[: error]".
BoardOpened refuse(BoardText& why, const char* path, const char* reason, int error_number = 0)
{
    why.text[0] = '\0';
    append(why.text, path);
    append(why.text, ": ");
    append(why.text, reason);
    if (error_number != 0) {
        append(why.text, ": ");
        append(why.text, error_description(error_number));
    }
    return BoardOpened::refused;
}

bool fits(const char* text, std::size_t size) { return std::strlen(text) < size; }

constexpr char SHARED_DIRECTORY_ADVICE[] =
    "set LUMARCA_BOARD to a file of your own, or XDG_RUNTIME_DIR to your runtime directory";

// A board just switched on, as creating and resetting write it. Static:
// the creation may happen in a signal handler.
const BoardState& powered_on_state()
{
    static BoardState state;
    power_on(state);
    return state;
}

bool write_whole(int descriptor, const void* bytes, std::size_t size, off_t offset)
{
    const auto* cursor = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        const ssize_t written = pwrite(descriptor, cursor, size, offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        cursor += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

// A full disk, or a file size limit, is the refusal a user meets most: say
// it plainly.
BoardOpened refuse_write(BoardText& why, const char* path, const char* what, int error_number)
{
    if (error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG) {
        return refuse(why, path, error_description(error_number));
    }
    return refuse(why, path, what, error_number);
}

// The state written whole into a new file beside path, every byte (so the
// disk's room is taken now, not at a later write through the mapping) and
// synced.
bool write_new_board(const char* path, const BoardState& state, NewFile& file)
{
    return open_new_file(path, file) && write_whole(file.descriptor, &state, BOARD_STATE_SIZE, 0) &&
           fsync(file.descriptor) == 0;
}

// Makes the board whole before it has a name, then links it into place:
// nobody ever sees a half-made state file, and a run ended meanwhile
// leaves nothing. Another run that linked one first has made the board.
BoardOpened create_board_file(const char* path, BoardText& why)
{
    const SignalsHeld held(maskable_signal_set());
    NewFile file;
    const bool made = write_new_board(path, powered_on_state(), file) &&
                      (link_new_file(file, path) || errno == EEXIST);
    const int error_number = errno;
    close_new_file(file);
    return made ? BoardOpened::opened : refuse_write(why, path, "cannot create board state file", error_number);
}

bool is_private(const struct stat& status)
{
    return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder the board's file is in; false, said why, for a board at the
// root or without a folder of its own.
bool board_folder(const char* path, char (&directory)[BOARD_PATH_SIZE], BoardText& why)
{
    directory[0] = '\0';
    append(directory, path);
    char* last_slash = std::strrchr(directory, '/');
    if (last_slash == nullptr || last_slash == directory) {
        refuse(why, path, "not in a folder of its own");
        return false;
    }
    *last_slash = '\0';
    return true;
}

// The runtime folder: the user's own and closed to everybody else, as a
// session's runtime folder is made; one that others may use could hold a
// board planted for this run to draw on.
BoardOpened check_runtime_directory(const char* path, BoardText& why)
{
    char directory[BOARD_PATH_SIZE];
    if (!board_folder(path, directory, why)) {
        return BoardOpened::refused;
    }
    struct stat status {};
    if (stat(directory, &status) != 0) {
        return refuse(why, directory, "cannot use XDG_RUNTIME_DIR", errno);
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        return refuse(why, directory,
                      "XDG_RUNTIME_DIR is not a folder of yours that only you may use; set it to your runtime "
                      "directory, or LUMARCA_BOARD to a file of your own");
    }
    return BoardOpened::opened;
}

// The folder of the fallback board: made private if missing, whatever the
// umask, and refused unless it is a real folder (not a link) of the user's
// that nobody else may use.
BoardOpened check_shared_directory(const char* path, BoardText& why)
{
    char directory[BOARD_PATH_SIZE];
    if (!board_folder(path, directory, why)) {
        return BoardOpened::refused;
    }
    if (mkdir(directory, 0700) == 0) {
        chmod(directory, 0700);
    } else if (errno != EEXIST) {
        return refuse(why, directory, "cannot create the board's folder", errno);
    }
    struct stat status {};
    if (lstat(directory, &status) != 0) {
        return refuse(why, directory, "cannot look at the board's folder", errno);
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
        refuse(why, directory, "not a folder of yours that only you may write in; ");
        append(why.text, SHARED_DIRECTORY_ADVICE);
        return BoardOpened::refused;
    }
    if ((status.st_mode & 077) != 0) {
        refuse(why, directory, "others may use this folder of yours; make it yours alone with: chmod 700 ");
        append(why.text, directory);
        return BoardOpened::refused;
    }
    return BoardOpened::opened;
}

// The process that holds the flock on the file open at descriptor, as
// /proc/locks shows it ("1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF");
// 0 where it does not.
long holder_of(int descriptor)
{
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return 0;
    }
    const int locks = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (locks < 0) {
        return 0;
    }
    static char text[1 << 16];
    std::size_t length = 0;
    for (ssize_t got = 1; got > 0 && length + 1 < sizeof text; length += static_cast<std::size_t>(got)) {
        got = read(locks, text + length, sizeof text - 1 - length);
        if (got < 0) {
            got = 0;
        }
    }
    close(locks);
    text[length] = '\0';
    for (char* line = text; line != nullptr && *line != '\0';) {
        char* end = std::strchr(line, '\n');
        if (end != nullptr) {
            *end = '\0';
        }
        char kind[16] = "";
        long pid = 0;
        unsigned device_major = 0;
        unsigned device_minor = 0;
        unsigned long inode = 0;
        if (std::strstr(line, "->") == nullptr &&
            std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &device_major, &device_minor, &inode) ==
                5 &&
            std::strcmp(kind, "FLOCK") == 0 && inode == status.st_ino && device_major == major(status.st_dev) &&
            device_minor == minor(status.st_dev)) {
            return pid;
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    return 0;
}

void tell_long_wait(const BoardOpening& opening, int descriptor, const char* path)
{
    if (opening.on_long_wait == nullptr) {
        return;
    }
    static BoardText notice;
    notice.text[0] = '\0';
    append(notice.text, path);
    append(notice.text, ": waiting for the run that holds the board");
    if (const long holder = holder_of(descriptor); holder > 0) {
        append(notice.text, " (pid ");
        append_number(notice.text, static_cast<unsigned long long>(holder));
        append(notice.text, ")");
    }
    opening.on_long_wait(notice.text);
}

constexpr int TRIES_BEFORE_NOTICE = 100;
constexpr long TRY_EVERY_NS = 10'000'000;

// Waits its turn unless told not to: tries again for about a second, says
// it waits, then waits for the lock. The wait for another program is the
// one moment of opening when the ending signals may end the process:
// nothing has been changed yet, and the board is still the other
// program's.
BoardOpened lock_board(int descriptor, const BoardOpening& opening, const char* path, BoardText& why)
{
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        return BoardOpened::opened;
    }
    if (errno != EWOULDBLOCK) {
        return refuse(why, path, "cannot lock board state file", errno);
    }
    if (!opening.wait_turn) {
        return BoardOpened::busy;
    }
    const sigset_t ending = ending_signal_set();
    sigset_t before;
    sigprocmask(SIG_UNBLOCK, &ending, &before);
    int locked = -1;
    for (int tries = 0; tries < TRIES_BEFORE_NOTICE; ++tries) {
        const timespec pause{0, TRY_EVERY_NS};
        nanosleep(&pause, nullptr);
        locked = flock(descriptor, LOCK_EX | LOCK_NB);
        if (locked == 0 || errno != EWOULDBLOCK) {
            break;
        }
    }
    if (locked != 0 && errno == EWOULDBLOCK) {
        tell_long_wait(opening, descriptor, path);
        while ((locked = flock(descriptor, LOCK_EX)) != 0 && errno == EINTR) {
        }
    }
    const int error_number = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return locked == 0 ? BoardOpened::opened : refuse(why, path, "cannot lock board state file", error_number);
}

bool read_whole(int descriptor, void* bytes, std::size_t size)
{
    auto* cursor = static_cast<unsigned char*>(bytes);
    off_t offset = 0;
    while (size > 0) {
        const ssize_t got = pread(descriptor, cursor, size, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        cursor += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

const char* open_failure(BoardUse use)
{
    switch (use) {
    case BoardUse::draw: return "cannot open board state file for drawing";
    case BoardUse::reset: return "cannot open board state file to reset it";
    case BoardUse::look: break;
    }
    return "cannot open board state file";
}

// Opens the file at path, which must be a regular file of the board's size
// (and the user's own in the shared folder). Never blocks: a FIFO or a
// device is refused before it is opened, and opened without waiting if it
// takes the path's place meanwhile.
BoardOpened open_regular(const BoardPlace& place, const BoardOpening& opening, int& descriptor, BoardText& why)
{
    const char* path = place.path;
    struct stat status {};
    const bool found = stat(path, &status) == 0;
    if (!found && errno == ENOENT) {
        if (!opening.create_missing) {
            return refuse(why, path, "no board here yet; draw on it with kelvo, or make one with lumarca reset");
        }
        if (const BoardOpened created = create_board_file(path, why); created != BoardOpened::opened) {
            return created;
        }
    } else if (found && !S_ISREG(status.st_mode)) {
        return refuse(why, path, "not a board state file (not a regular file)");
    }
    const int access = opening.use == BoardUse::look ? O_RDONLY : O_RDWR;
    const int no_links = place.shared_directory ? O_NOFOLLOW : 0;
    descriptor = open(path, access | no_links | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return refuse(why, path, open_failure(opening.use), errno);
    }
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return refuse(why, path, "not a board state file (not a regular file)");
    }
    if (place.shared_directory && !is_private(status)) {
        refuse(why, path, "not a board of yours that only you may write; ");
        append(why.text, SHARED_DIRECTORY_ADVICE);
        return BoardOpened::refused;
    }
    if (static_cast<unsigned long long>(status.st_size) != BOARD_STATE_SIZE) {
        return refuse(why, path, "not a board state file (not a file of the board's size)");
    }
    return BoardOpened::opened;
}

// Sets replaced, and opens nothing, where the board held is no longer the
// one at the path.
BoardOpened open_held(const BoardPlace& place, const BoardOpening& opening, BoardFile& board, BoardText& why,
                      bool& replaced)
{
    const char* path = place.path;
    if (place.shared_directory || place.runtime_directory) {
        const BoardOpened checked =
            place.shared_directory ? check_shared_directory(path, why) : check_runtime_directory(path, why);
        if (checked != BoardOpened::opened) {
            return checked;
        }
    }
    if (const BoardOpened opened = open_regular(place, opening, board.descriptor, why);
        opened != BoardOpened::opened) {
        return opened;
    }
    // Two runs on one board take turns, so their port sequences never
    // interleave; a reset takes its turn too. The lock goes with the process.
    if (opening.use != BoardUse::look) {
        if (const BoardOpened locked = lock_board(board.descriptor, opening, path, why);
            locked != BoardOpened::opened) {
            return locked;
        }
        replaced = !board_still_at_path(board.descriptor, path);
        if (replaced) {
            return BoardOpened::refused;
        }
    }
    unsigned char header[BOARD_HEADER_SIZE];
    if (!read_whole(board.descriptor, header, sizeof header) || !is_board_header(header)) {
        return refuse(why, path, "not a board state file (wrong magic or layout version)");
    }
    if (opening.use == BoardUse::draw) {
        // Boards made by earlier versions may lack their disk blocks; a
        // write through the mapping into a hole of a full disk would fault.
        const int reserved = posix_fallocate(board.descriptor, 0, static_cast<off_t>(BOARD_STATE_SIZE));
        if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
            return refuse(why, path, error_description(reserved));
        }
        void* mapping =
            mmap(nullptr, BOARD_STATE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, board.descriptor, 0);
        if (mapping == MAP_FAILED) {
            return refuse(why, path, "cannot map board state file", errno);
        }
#ifdef MADV_POPULATE_WRITE
        // Every page is written in a run that clears the frame: made
        // writable in one call, not in a fault each (a fifth of a run that
        // draws little). Only advice: the faults still come where it fails.
        madvise(mapping, BOARD_STATE_SIZE, MADV_POPULATE_WRITE);
#endif
        board.state = static_cast<BoardState*>(mapping);
    }
    return BoardOpened::opened;
}

} // namespace

bool default_board_place(BoardPlace& place)
{
    const char* named = std::getenv("LUMARCA_BOARD");
    if (named != nullptr && named[0] != '\0') {
        return named_board_place(named, place);
    }
    place.path[0] = '\0';
    place.shared_directory = false;
    place.runtime_directory = false;
    const char* runtime_directory = std::getenv("XDG_RUNTIME_DIR");
    const char* temporary_directory = std::getenv("TMPDIR");
    if (runtime_directory != nullptr && runtime_directory[0] != '\0') {
        append(place.path, runtime_directory);
        place.runtime_directory = true;
    } else {
        append(place.path, temporary_directory != nullptr && temporary_directory[0] != '\0' ? temporary_directory
                                                                                            : "/tmp");
        append(place.path, "/lumarca-");
        append_number(place.path, static_cast<unsigned long long>(geteuid()));
        place.shared_directory = true;
    }
    append(place.path, "/lumarca.board");
    return fits(place.path, BOARD_PATH_SIZE - 1);
}

bool named_board_place(const char* path, BoardPlace& place)
{
    place.path[0] = '\0';
    place.shared_directory = false;
    place.runtime_directory = false;
    append(place.path, path);
    return fits(path, BOARD_PATH_SIZE);
}

BoardOpened open_board_file(const BoardPlace& place, const BoardOpening& opening, BoardFile& board, BoardText& why)
{
    // A board replaced while this run waited for it is let go, and the one
    // at the path taken in its turn, as often as it takes: each time, the
    // run that replaced it has had its turn.
    for (;;) {
        board = BoardFile{};
        bool replaced = false;
        const BoardOpened opened = open_held(place, opening, board, why, replaced);
        if (opened != BoardOpened::opened) {
            close_board_file(board);
        }
        if (!replaced) {
            return opened;
        }
    }
}

void close_board_file(BoardFile& board)
{
    if (board.state != nullptr) {
        munmap(board.state, BOARD_STATE_SIZE);
    }
    if (board.descriptor >= 0) {
        close(board.descriptor);
    }
    board = BoardFile{};
}

bool board_still_at_path(int descriptor, const char* path)
{
    struct stat held {};
    struct stat at_path {};
    return fstat(descriptor, &held) == 0 && held.st_nlink > 0 && stat(path, &at_path) == 0 &&
           held.st_dev == at_path.st_dev && held.st_ino == at_path.st_ino;
}

bool is_board_header(const void* bytes)
{
    const auto* header = static_cast<const unsigned char*>(bytes);
    std::uint32_t version = 0;
    std::uint32_t size = 0;
    std::memcpy(&version, header + offsetof(BoardState, version), sizeof version);
    std::memcpy(&size, header + offsetof(BoardState, size), sizeof size);
    return std::memcmp(header, BOARD_STATE_MAGIC, sizeof BOARD_STATE_MAGIC) == 0 && version == BOARD_STATE_VERSION &&
           size == BOARD_STATE_SIZE;
}

bool read_board_state(int descriptor, BoardState& copy)
{
    struct stat status {};
    return fstat(descriptor, &status) == 0 && static_cast<unsigned long long>(status.st_size) == BOARD_STATE_SIZE &&
           read_whole(descriptor, &copy, BOARD_STATE_SIZE) && is_board_header(&copy);
}

bool replace_board_state(const BoardFile& held, const char* path, const BoardState& state, BoardText& why)
{
    const SignalsHeld signals_held(maskable_signal_set());
    // A board named through a link is replaced where the link leads, so
    // that the link stays a link.
    struct stat named {};
    char resolved[PATH_MAX];
    const char* target = path;
    if (lstat(path, &named) == 0 && S_ISLNK(named.st_mode) && realpath(path, resolved) != nullptr) {
        target = resolved;
    }
    struct stat old_file {};
    NewFile file;
    const bool replaced = fstat(held.descriptor, &old_file) == 0 && write_new_board(target, state, file) &&
                          fchmod(file.descriptor, old_file.st_mode & 07777) == 0 && rename_new_file(file, target);
    const int error_number = errno;
    close_new_file(file);
    if (!replaced) {
        refuse_write(why, path, "cannot write board state file", error_number);
    }
    return replaced;
}
