// What the board state file keeps true, and who relies on what.
//
// Locks. A drawing run holds an exclusive flock on the open file from its
// connection to the end of the process; a reset holds the same lock on
// the old board while it puts the new one in its place. Whoever gets the
// lock then checks that the name it found still names the file it locked,
// and takes the one at the path if not. Lookers (status, snapshot, the window,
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
// permissions, owner and group), with every maskable signal held.
// Whatever ends the process meanwhile leaves the old board or the new one,
// and nothing else.
//
// Places. The path is resolved once, to the folder the board's name is in
// (sim/resolved_path.hpp), and the open, the creation and a reset's rename
// all take place in that folder: another user who changes the path after
// the checks moves nothing. A link is followed by protected_symlinks'
// rule, whatever the host's setting.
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

#include "os/signals.hpp"
#include "os/whole_io.hpp"
#include "sim/journal.hpp"
#include "sim/whole_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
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

bool fits(const char* text, std::size_t size) { return std::strlen(text) < size; }

constexpr char SHARED_DIRECTORY_ADVICE[] =
    "set LUMARCA_BOARD to a file of your own, or XDG_RUNTIME_DIR to your runtime directory";

// A board just switched on, as creating and resetting write it. Static:
// the creation may happen in a signal handler. Made once, by whichever
// thread comes first; the others wait for it, so that none reads it half
// made.
const BoardState& powered_on_state()
{
    static BoardState state;
    enum : int { NOT_MADE, MAKING, MADE };
    static int made = NOT_MADE;
    if (__atomic_load_n(&made, __ATOMIC_ACQUIRE) != MADE) {
        int expected = NOT_MADE;
        if (__atomic_compare_exchange_n(&made, &expected, MAKING, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            power_on(state);
            __atomic_store_n(&made, MADE, __ATOMIC_RELEASE);
        }
        while (__atomic_load_n(&made, __ATOMIC_ACQUIRE) != MADE) {
            sched_yield();
        }
    }
    return state;
}

// The state written whole into a new file for the name at, every byte (so
// the disk's room is taken now, not at a later write through the mapping),
// given the permissions, owner and group of the file it replaces, where
// there is one, and synced.
BoardResult write_new_board(const ResolvedPath& at, const BoardState& state, const struct stat* replaced, NewFile& file,
                            const NewFileWords& words)
{
    if (const BoardResult opened = file.open(at.folder(), at.name(), words); opened != BoardResult::done) {
        return opened;
    }
    const int descriptor = file.descriptor();
    if (!pwrite_all(descriptor, &state, BOARD_STATE_SIZE, 0)) {
        return file.refuse(errno);
    }
    if (replaced != nullptr) {
        // Root's reset of another user's board leaves it theirs; a user
        // keeps its group where it may.
        if (fchown(descriptor, replaced->st_uid, replaced->st_gid) != 0 &&
            fchown(descriptor, static_cast<uid_t>(-1), replaced->st_gid) != 0) {
            // Then it is the user's, as a board made anew would be.
        }
        if (fchmod(descriptor, replaced->st_mode & 07777) != 0) {
            return file.refuse(errno);
        }
    }
    if (fsync(descriptor) != 0) {
        return file.refuse(errno);
    }
    return BoardResult::done;
}

// Makes the board whole before it has a name, then links it into place:
// nobody ever sees a half-made state file, and a run ended meanwhile
// leaves nothing. Another run that linked one first has made the board.
BoardResult create_board_file(const ResolvedPath& at, const char* path)
{
    const SignalsHeld held(maskable_signal_set());
    NewFile file;
    const NewFileWords words{path, "cannot create board state file", true};
    if (const BoardResult written = write_new_board(at, powered_on_state(), nullptr, file, words);
        written != BoardResult::done) {
        return written;
    }
    const BoardResult linked = file.link_to();
    return linked == BoardResult::busy ? BoardResult::done : linked;
}

bool is_private(const struct stat& status)
{
    return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder the board's file is in; refused for a board at the root or
// without a folder of its own.
BoardResult board_folder(const char* path, char (&directory)[BOARD_PATH_SIZE])
{
    directory[0] = '\0';
    append(directory, path);
    char* last_slash = std::strrchr(directory, '/');
    if (last_slash == nullptr || last_slash == directory) {
        return refuse(path, "not in a folder of its own");
    }
    *last_slash = '\0';
    return BoardResult::done;
}

// The runtime folder, opened into folder: the user's own and closed to
// everybody else, as a session's runtime folder is made; one that others
// may use could hold a board planted for this run to draw on.
BoardResult check_runtime_directory(const char* path, ResolvedPath& folder)
{
    char directory[BOARD_PATH_SIZE];
    if (const BoardResult found = board_folder(path, directory); found != BoardResult::done) {
        return found;
    }
    const int failure = resolve_path(AT_FDCWD, directory, LastName::folder, folder);
    if (failure != 0 && failure != ENOTDIR) {
        return refuse({directory, ": cannot use XDG_RUNTIME_DIR: ", resolution_failure(failure)});
    }
    // What is there but no folder has no mode of a folder.
    struct stat status {};
    if (failure == 0 && fstat(folder.folder(), &status) != 0) {
        return refuse(directory, "cannot use XDG_RUNTIME_DIR", errno);
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        return refuse(directory,
                      "XDG_RUNTIME_DIR is not a folder of yours that only you may use; set it to your runtime "
                      "directory, or LUMARCA_BOARD to a file of your own");
    }
    return BoardResult::done;
}

// The folder of the fallback board, opened into folder: made private if
// missing, whatever the umask, and refused unless it is a real folder (not
// a link) of the user's that nobody else may use.
BoardResult check_shared_directory(const char* path, ResolvedPath& folder)
{
    char directory[BOARD_PATH_SIZE];
    if (const BoardResult found = board_folder(path, directory); found != BoardResult::done) {
        return found;
    }
    ResolvedPath in;
    if (const int failure = resolve_path(AT_FDCWD, directory, LastName::kept, in); failure != 0) {
        return refuse({directory, ": cannot create the board's folder: ", resolution_failure(failure)});
    }
    const bool made = mkdirat(in.folder(), in.name(), 0700) == 0;
    if (made && fchmodat(in.folder(), in.name(), 0700, 0) != 0) {
        // Whatever the umask: a mode it leaves is refused below.
    } else if (!made && errno != EEXIST) {
        return refuse(directory, "cannot create the board's folder", errno);
    }
    const int opened = openat(in.folder(), in.name(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0 && errno != ENOTDIR && errno != ELOOP) {
        return refuse(directory, "cannot look at the board's folder", errno);
    }
    struct stat status {};
    if (opened >= 0) {
        const int failure = fstat(opened, &status) != 0 ? errno : resolve_path(opened, ".", LastName::folder, folder);
        close(opened);
        if (failure != 0) {
            return refuse({directory, ": cannot look at the board's folder: ", resolution_failure(failure)});
        }
    }
    // A link, or no folder, has no mode of a folder.
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
        return refuse({directory, ": not a folder of yours that only you may write in; ", SHARED_DIRECTORY_ADVICE});
    }
    if ((status.st_mode & 077) != 0) {
        return refuse(
            {directory, ": others may use this folder of yours; make it yours alone with: chmod 700 ", directory});
    }
    return BoardResult::done;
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
    static char notice[BOARD_PATH_SIZE + 64];
    notice[0] = '\0';
    append(notice, path);
    append(notice, ": waiting for the run that holds the board");
    if (const long holder = holder_of(descriptor); holder > 0) {
        append(notice, " (pid ");
        append_number(notice, static_cast<unsigned long long>(holder));
        append(notice, ")");
    }
    opening.on_long_wait(notice);
}

constexpr int TRIES_BEFORE_NOTICE = 100;
// A reader that meets a writer busy at every try yields the processor now
// and then, rather than spin beside it.
constexpr unsigned READS_BEFORE_PAUSE = 16;
constexpr long READ_PAUSE_NS = 100'000;
// And gives up after this many, as the board changing while it is read:
// what changes it may be no board program at all, and never stop.
constexpr unsigned READS_AT_MOST = 64;
constexpr long TRY_EVERY_NS = 10'000'000;

// Waits its turn unless told not to: tries again for about a second, says
// it waits, then waits for the lock. The wait for another program is the
// one moment of opening when the ending signals may end the process:
// nothing has been changed yet, and the board is still the other
// program's.
BoardResult lock_board(int descriptor, const BoardOpening& opening, const char* path)
{
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        return BoardResult::done;
    }
    if (errno != EWOULDBLOCK) {
        return refuse(path, "cannot lock board state file", errno);
    }
    if (!opening.wait_turn) {
        return BoardResult::busy;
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
    return locked == 0 ? BoardResult::done : refuse(path, "cannot lock board state file", error_number);
}

const char* open_failure(BoardUse use)
{
    switch (use) {
    case BoardUse::draw:
        return "cannot open board state file for drawing";
    case BoardUse::reset:
        return "cannot open board state file to reset it";
    case BoardUse::look:
        break;
    }
    return "cannot open board state file";
}

// Opens the file at, which must be a regular file of the board's size
// (and the user's own in the shared folder), creating it where there is
// none and opening allows it; a drawing run also removes what writers of
// the board killed before their rename left. Never blocks: a FIFO or a
// device is refused before it is opened, and opened without waiting if it
// takes the name's place meanwhile; a link there is never followed.
BoardResult open_regular(const BoardPlace& place, const BoardOpening& opening, const ResolvedPath& at, int& descriptor)
{
    const char* path = place.path;
    struct stat status {};
    const bool found = fstatat(at.folder(), at.name(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno == ENOENT) {
        if (!opening.create_missing) {
            return refuse(path, "no board here yet; draw on it with kelvo, or make one with lumarca reset");
        }
        if (const BoardResult created = create_board_file(at, path); created != BoardResult::done) {
            return created;
        }
    } else if (found && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        return refuse(path, "not a board state file (not a regular file)");
    } else if (found && opening.use == BoardUse::draw) {
        remove_leftovers(at.folder(), at.name());
    }
    const int access = opening.use == BoardUse::look ? O_RDONLY : O_RDWR;
    descriptor = openat(at.folder(), at.name(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return refuse(path, open_failure(opening.use), errno);
    }
    if (fstat(descriptor, &status) != 0) {
        return refuse(path, "cannot look at board state file", errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return refuse(path, "not a board state file (not a regular file)");
    }
    if (place.shared_directory && !is_private(status)) {
        return refuse({path, ": not a board of yours that only you may write; ", SHARED_DIRECTORY_ADVICE});
    }
    if (static_cast<unsigned long long>(status.st_size) != BOARD_STATE_SIZE) {
        unsigned char header[BOARD_HEADER_SIZE];
        const bool other_layout = pread_all_or_end(descriptor, header, sizeof header, 0) &&
                                  board_header_of(header) == BoardHeader::other_layout;
        if (!other_layout) {
            return refuse(path, "not a board state file (not a file of the board's size)");
        }
        // A reset replaces it; open_held refuses it to the others.
        if (opening.use != BoardUse::reset) {
            return refuse(path, OTHER_LAYOUT_REFUSAL);
        }
    }
    return BoardResult::done;
}

// The checked folder of a board in the runtime or the shared folder, open.
BoardResult checked_folder(const BoardPlace& place, ResolvedPath& folder)
{
    return place.shared_directory ? check_shared_directory(place.path, folder)
                                  : check_runtime_directory(place.path, folder);
}

// Where the board at place is, resolved once: in its checked folder, or
// from the path the user named. A link is followed, by the rule of
// sim/resolved_path.hpp, except to the board in the shared folder.
BoardResult find_board(const BoardPlace& place, const BoardOpening& opening, ResolvedPath& at)
{
    const char* path = place.path;
    ResolvedPath folder;
    const char* name = path;
    if (place.shared_directory || place.runtime_directory) {
        if (const BoardResult checked = checked_folder(place, folder); checked != BoardResult::done) {
            return checked;
        }
        name = std::strrchr(path, '/') + 1;
    }
    const int start = folder.folder() >= 0 ? folder.folder() : AT_FDCWD;
    const int failure = resolve_path(start, name, place.shared_directory ? LastName::kept : LastName::followed, at);
    if (failure == 0) {
        return BoardResult::done;
    }
    // A folder on the way is missing: a reset could not make the board
    // either, so none is suggested.
    if (failure == ENOENT) {
        return opening.create_missing ? refuse(path, "cannot create board state file", ENOENT)
                                      : refuse(path, "no board here: its folder is missing");
    }
    return refuse({path, ": ", open_failure(opening.use), ": ", resolution_failure(failure)});
}

// Whether the name at still names the file open at descriptor, with a
// name of its own.
bool still_at(int descriptor, const ResolvedPath& at)
{
    struct stat held {};
    struct stat named {};
    return fstat(descriptor, &held) == 0 && held.st_nlink > 0 &&
           fstatat(at.folder(), at.name(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

BoardResult check_board_folder(const BoardPlace& place)
{
    ResolvedPath at;
    return find_board(place, {.use = BoardUse::look, .create_missing = false}, at);
}

namespace {

// Opens the board into descriptor, and maps it into mapping when drawing;
// sets replaced, and leaves it, where the board held is no longer the one
// at the path. The caller owns what it opened, done or not.
BoardResult open_held(const BoardPlace& place, const BoardOpening& opening, ResolvedPath& at, int& descriptor,
                      BoardState*& mapping, bool& replaced)
{
    const char* path = place.path;
    if (const BoardResult found = find_board(place, opening, at); found != BoardResult::done) {
        return found;
    }
    if (const BoardResult opened = open_regular(place, opening, at, descriptor); opened != BoardResult::done) {
        return opened;
    }
    // Two runs on one board take turns, so their port sequences never
    // interleave; a reset takes its turn too. The lock goes with the process.
    if (opening.use != BoardUse::look) {
        if (const BoardResult locked = lock_board(descriptor, opening, path); locked != BoardResult::done) {
            return locked;
        }
        replaced = !still_at(descriptor, at);
        if (replaced) {
            return BoardResult::refused;
        }
    }
    unsigned char header[BOARD_HEADER_SIZE];
    const bool header_read = pread_all_or_end(descriptor, header, sizeof header, 0);
    if (!header_read && errno != 0) {
        return refuse(path, "cannot read board state file", errno);
    }
    const BoardHeader kind = header_read ? board_header_of(header) : BoardHeader::foreign;
    if (kind == BoardHeader::foreign) {
        return refuse(path, "not a board state file (wrong magic)");
    }
    if (kind == BoardHeader::other_layout && opening.use != BoardUse::reset) {
        return refuse(path, OTHER_LAYOUT_REFUSAL);
    }
    if (opening.use == BoardUse::draw) {
        // Boards made by earlier versions may lack their disk blocks; a
        // write through the mapping into a hole of a full disk would fault.
        const int reserved = posix_fallocate(descriptor, 0, static_cast<off_t>(BOARD_STATE_SIZE));
        if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
            return refuse(path, error_description(reserved));
        }
        void* mapped = mmap(nullptr, BOARD_STATE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (mapped == MAP_FAILED) {
            return refuse(path, "cannot map board state file", errno);
        }
#ifdef MADV_POPULATE_WRITE
        // Every page is written in a run that clears the frame: made
        // writable in one call, not in a fault each (a fifth of a run that
        // draws little). Only advice: the faults still come where it fails.
        madvise(mapped, BOARD_STATE_SIZE, MADV_POPULATE_WRITE);
#endif
        mapping = static_cast<BoardState*>(mapped);
        // The program that held the board before may have ended inside a
        // sequence; the lock says it is gone.
        settle_board(*mapping);
    }
    return BoardResult::done;
}

}  // namespace

bool default_board_place(BoardPlace& place)
{
    const char* named = std::getenv("LUMARCA_BOARD");
    if (named != nullptr && named[0] != '\0') {
        return named_board_place(named, place);
    }
    place.path[0] = '\0';
    place.shared_directory = false;
    place.runtime_directory = false;
    // Only absolute folders are taken, as the XDG rules ask: a relative one
    // would name another board in every folder a program starts in.
    const auto absolute = [](const char* folder) { return folder != nullptr && folder[0] == '/'; };
    const char* runtime_directory = std::getenv("XDG_RUNTIME_DIR");
    const char* temporary_directory = std::getenv("TMPDIR");
    if (absolute(runtime_directory)) {
        append(place.path, runtime_directory);
        place.runtime_directory = true;
    } else {
        append(place.path, absolute(temporary_directory) ? temporary_directory : "/tmp");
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

BoardResult open_board_file(const BoardPlace& place, const BoardOpening& opening, BoardFile& board)
{
    // A board replaced while this run waited for it is let go, and the one
    // at the path taken in its turn, as often as it takes: each time, the
    // run that replaced it has had its turn.
    for (;;) {
        BoardFile opened;
        bool replaced = false;
        int descriptor = -1;
        BoardState* mapping = nullptr;
        const BoardResult result = open_held(place, opening, opened.found_at_, descriptor, mapping, replaced);
        opened.descriptor_.reset(descriptor);
        if (mapping != nullptr) {
            opened.state_ = Mapping<BoardState>(mapping, BOARD_STATE_SIZE);
        }
        if (result == BoardResult::done) {
            board = static_cast<BoardFile&&>(opened);
        }
        if (!replaced) {
            return result;
        }
    }
}

bool board_still_at_path(int descriptor, const char* path)
{
    struct stat held {};
    struct stat at_path {};
    return fstat(descriptor, &held) == 0 && held.st_nlink > 0 && stat(path, &at_path) == 0 &&
           held.st_dev == at_path.st_dev && held.st_ino == at_path.st_ino;
}

BoardHeader board_header_of(const void* bytes)
{
    const auto* header = static_cast<const unsigned char*>(bytes);
    if (std::memcmp(header, BOARD_STATE_MAGIC, sizeof BOARD_STATE_MAGIC) != 0) {
        return BoardHeader::foreign;
    }
    std::uint32_t version = 0;
    std::uint32_t size = 0;
    std::memcpy(&version, header + offsetof(BoardState, version), sizeof version);
    std::memcpy(&size, header + offsetof(BoardState, size), sizeof size);
    return version == BOARD_STATE_VERSION && size == BOARD_STATE_SIZE ? BoardHeader::this_layout
                                                                      : BoardHeader::other_layout;
}

namespace {

// What changes with every access and sequence: the same before and after
// a read, nothing was changed while it read.
struct BoardMarks {
    std::uint64_t counts[3];
    std::uint64_t journal[3];
    bool operator==(const BoardMarks&) const = default;
};

bool read_marks(int descriptor, BoardMarks& marks)
{
    static_assert(offsetof(BoardState, byte_reads) - offsetof(BoardState, byte_writes) == 2 * sizeof(std::uint64_t));
    static_assert(offsetof(BoardJournal, access_armed) - offsetof(BoardJournal, sequences_begun) ==
                  2 * sizeof(std::uint64_t));
    return pread_all_or_end(descriptor, marks.counts, sizeof marks.counts, offsetof(BoardState, byte_writes)) &&
           pread_all_or_end(descriptor, marks.journal, sizeof marks.journal, offsetof(BoardState, journal));
}

// The board, the journal's marks and the rows it saved, read in that
// order: a row a sequence changed before it was read was saved before
// that, and is found among the saved ones.
bool read_board_once(int descriptor, BoardState& copy)
{
    constexpr std::size_t BEFORE_SAVED_ROWS = offsetof(BoardState, journal.saved_rows);
    if (!pread_all_or_end(descriptor, &copy, BEFORE_SAVED_ROWS, 0)) {
        return false;
    }
    const BoardJournal& journal = copy.journal;
    if (journal.sequences_begun == journal.sequences_ended || journal.rows_saved == 0) {
        return true;
    }
    const std::size_t rows = journal.rows_saved < BOARD_FRAME_HEIGHT ? journal.rows_saved : BOARD_FRAME_HEIGHT;
    return pread_all_or_end(
        descriptor, copy.journal.saved_rows, sizeof copy.journal.saved_rows[0] * rows, BEFORE_SAVED_ROWS);
}

// The marks of the copy aside: copies_begun, then copies_made.
struct AsideMarks {
    std::uint64_t begun;
    std::uint64_t made;
    bool operator==(const AsideMarks&) const = default;
};

bool read_aside_marks(int descriptor, AsideMarks& marks)
{
    static_assert(offsetof(BoardAside, copies_made) == offsetof(BoardAside, copies_begun) + sizeof(std::uint64_t));
    std::uint64_t both[2] = {};
    if (!pread_all_or_end(descriptor, both, sizeof both, offsetof(BoardState, aside.copies_begun))) {
        return false;
    }
    marks = {both[0], both[1]};
    return true;
}

// Asks the board's writer for a copy aside, where this reader may write
// the file: the request's byte through a descriptor of its own,
// opened anew on the file already read (never at the path, which may name
// another file by now), and only while the file still has the board's
// size, so that the request never makes a file cut short whole again.
// Gives whether it asked.
bool ask_for_copy(int descriptor)
{
    // By the file's own mode, not by what root may do: a reader never
    // writes into a board its owner made read-only, or into another's
    // that the mode keeps from this user.
    struct stat board {};
    if (fstat(descriptor, &board) != 0) {
        return false;
    }
    const mode_t write_bit = board.st_uid == geteuid() ? S_IWUSR : board.st_gid == getegid() ? S_IWGRP : S_IWOTH;
    if ((board.st_mode & write_bit) == 0) {
        return false;
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    const int writing = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (writing < 0) {
        return false;
    }
    struct stat held {};
    struct stat opened {};
    const std::uint8_t wanted = 1;
    const bool asked = fstat(descriptor, &held) == 0 && fstat(writing, &opened) == 0 && held.st_dev == opened.st_dev &&
                       held.st_ino == opened.st_ino && S_ISREG(opened.st_mode) &&
                       static_cast<unsigned long long>(opened.st_size) == BOARD_STATE_SIZE &&
                       pwrite_all(writing, &wanted, sizeof wanted, offsetof(BoardState, aside.copy_wanted));
    ::close(writing);
    return asked;
}

enum class AsideRead { taken, not_yet, failed };

// The board as its writer copied it aside after the copy numbered
// asked_after, into copy: the header read anew, the registers to the
// frame from the copy, and the journal empty, as the board was whole.
AsideRead read_aside(int descriptor, std::uint64_t asked_after, BoardState& copy)
{
    AsideMarks before{};
    AsideMarks after{};
    if (!read_aside_marks(descriptor, before)) {
        return AsideRead::failed;
    }
    if (before.made <= asked_after || before.begun != before.made) {
        return AsideRead::not_yet;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(&copy);
    if (!pread_all_or_end(descriptor, bytes, BOARD_ASIDE_START, 0) ||
        !pread_all_or_end(descriptor, bytes + BOARD_ASIDE_START, BOARD_ASIDE_SIZE, offsetof(BoardState, aside.shown)) ||
        !read_aside_marks(descriptor, after)) {
        return AsideRead::failed;
    }
    if (!(after == before)) {
        return AsideRead::not_yet;
    }
    std::memset(&copy.journal, 0, sizeof copy.journal);
    return AsideRead::taken;
}

}  // namespace

bool read_board_state(int descriptor, BoardState& copy)
{
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return false;
    }
    errno = 0;
    if (static_cast<unsigned long long>(status.st_size) != BOARD_STATE_SIZE) {
        return false;
    }
    // Read again while the writer changed the board meanwhile; a writer
    // stopped or killed inside a sequence leaves the marks still, and the
    // journal settles the copy as the board was before it. From the
    // second changed read on, the writer is asked for a copy aside, which
    // one that keeps the board's rules makes at its next access or
    // sequence's end; beside one that never makes it, the reader gives up.
    bool asked = false;
    std::uint64_t asked_after = 0;
    for (unsigned tries = 0;; ++tries) {
        BoardMarks before{};
        BoardMarks after{};
        if (!read_marks(descriptor, before) || !read_board_once(descriptor, copy) || !read_marks(descriptor, after)) {
            return false;
        }
        if (before == after) {
            break;
        }
        if (asked) {
            const AsideRead aside = read_aside(descriptor, asked_after, copy);
            if (aside == AsideRead::failed) {
                return false;
            }
            if (aside == AsideRead::taken) {
                break;
            }
        } else if (tries >= 1) {
            AsideMarks marks{};
            if (!read_aside_marks(descriptor, marks)) {
                return false;
            }
            asked_after = marks.begun;
            asked = ask_for_copy(descriptor);
        }
        if (tries + 1 >= READS_AT_MOST) {
            errno = 0;
            return false;
        }
        if (tries >= READS_BEFORE_PAUSE) {
            const timespec pause{0, READ_PAUSE_NS};
            nanosleep(&pause, nullptr);
        }
    }
    if (!is_board_header(&copy)) {
        errno = 0;
        return false;
    }
    settle_board(copy);
    return true;
}

BoardResult replace_board_state(const BoardFile& held, const char* path, const BoardState& state)
{
    const SignalsHeld signals_held(maskable_signal_set());
    const NewFileWords words{path, "cannot write board state file", true};
    struct stat old_file {};
    if (fstat(held.descriptor(), &old_file) != 0) {
        return refuse(path, words.what, errno);
    }
    NewFile file;
    if (const BoardResult written = write_new_board(held.found_at(), state, &old_file, file, words);
        written != BoardResult::done) {
        return written;
    }
    return file.rename_to();
}
