#include "sim/whole_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr std::size_t NAME_SIZE = NAME_MAX + 1;

// A temporary name in a folder: the file's own name, then a tag ".~lm" and
// four letters or digits taken from the process and the try, the name cut
// short only where the whole would be longer than the folder's names may
// be. It is held with an flock by its writer from just after it is made
// until it is gone: the next writer of the file removes one whose writer
// has gone (remove_leftovers below), as a writer killed before its rename
// leaves it.
constexpr char TAG_MARK[] = ".~lm";
constexpr std::size_t TAG_MARK_LENGTH = sizeof TAG_MARK - 1;
constexpr std::size_t TAG_LENGTH = TAG_MARK_LENGTH + 4;
constexpr char TAG_LETTERS[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// How much of the name a temporary name keeps in folder.
std::size_t kept_length(int folder, std::string_view name)
{
    struct statfs file_system {};
    const std::size_t longest =
        fstatfs(folder, &file_system) == 0 && file_system.f_namelen > 0 ? file_system.f_namelen : NAME_MAX;
    return std::min(name.size(), longest > TAG_LENGTH ? longest - TAG_LENGTH : 0);
}

void numbered_name(int folder, const char* name, unsigned number, char (&temporary)[NAME_SIZE])
{
    const std::size_t kept = kept_length(folder, name);
    std::memcpy(temporary, name, kept);
    std::memcpy(temporary + kept, TAG_MARK, TAG_MARK_LENGTH);
    unsigned long tag = static_cast<unsigned long>(getpid()) * 7919 + number;
    for (std::size_t i = 0; i < TAG_LENGTH - TAG_MARK_LENGTH; ++i) {
        temporary[kept + TAG_MARK_LENGTH + i] = TAG_LETTERS[tag % 36];
        tag /= 36;
    }
    temporary[kept + TAG_LENGTH] = '\0';
}

// Whether entry is a temporary name of the file name, which keeps kept
// characters of it: exactly the names its writers make.
bool is_temporary_name_of(std::string_view entry, std::string_view name, std::size_t kept)
{
    // Cut by remove_prefix, which throws nothing: the library's archive
    // carries no C++ runtime's exceptions for a substr past the end.
    if (entry == name || entry.size() != kept + TAG_LENGTH || !entry.starts_with(name.substr(0, kept))) {
        return false;
    }
    entry.remove_prefix(kept);
    if (!entry.starts_with(TAG_MARK)) {
        return false;
    }
    entry.remove_prefix(TAG_MARK_LENGTH);
    for (char c : entry) {
        if (std::string_view(TAG_LETTERS).find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Removes the leftover entry in folder: a regular file of the user's that
// nobody holds locked.
void remove_leftover(int folder, const char* entry)
{
    const int leftover = openat(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (leftover < 0) {
        return;
    }
    struct stat status {};
    if (fstat(leftover, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
        flock(leftover, LOCK_EX | LOCK_NB) == 0) {
        unlinkat(folder, entry, 0);
    }
    ::close(leftover);
}

constexpr unsigned NAMES_TRIED = 1000;

// The name of an unnamed file's descriptor in /proc, through which it is
// linked into its folder.
bool descriptor_path(int descriptor, char (&path)[64])
{
    return std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor) < static_cast<int>(sizeof path);
}

// Whether an unnamed file can be given a name: not where /proc is missing,
// as in a container without it.
bool can_be_named(int descriptor)
{
    char own[64];
    struct stat status {};
    return descriptor_path(descriptor, own) && fstatat(AT_FDCWD, own, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool link_unnamed(int descriptor, int folder, const char* name)
{
    char own[64];
    return descriptor_path(descriptor, own) && linkat(AT_FDCWD, own, folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// Locks a file just made under a temporary name; false where a writer
// removing leftovers took it for one meanwhile (it holds the lock, or
// has removed the name), and the next name is tried.
bool locked_and_named(int descriptor)
{
    struct stat status {};
    return flock(descriptor, LOCK_EX | LOCK_NB) == 0 && fstat(descriptor, &status) == 0 && status.st_nlink > 0;
}

}  // namespace

void remove_leftovers(int folder, const char* name)
{
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return;
    }
    const std::size_t kept = kept_length(folder, name);
    alignas(dirent64) char entries[4096];
    for (ssize_t got; (got = getdents64(listed, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            if (is_temporary_name_of(entry->d_name, name, kept)) {
                remove_leftover(folder, entry->d_name);
            }
            at += entry->d_reclen;
        }
    }
    ::close(listed);
}

NewFile::~NewFile() { close(); }

NewFile::NewFile(NewFile&& other) noexcept { *this = static_cast<NewFile&&>(other); }

NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    if (this != &other) {
        close();
        folder_ = other.folder_;
        descriptor_ = static_cast<Descriptor&&>(other.descriptor_);
        std::memcpy(name_, other.name_, sizeof name_);
        std::memcpy(temporary_, other.temporary_, sizeof temporary_);
        words_ = other.words_;
        other.temporary_[0] = '\0';
    }
    return *this;
}

BoardResult NewFile::refuse(int error_number) const
{
    if (words_.full_disk_plainly && (error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG)) {
        return ::refuse(words_.path, error_description(error_number));
    }
    return ::refuse(words_.path, words_.what, error_number);
}

BoardResult NewFile::open(int folder, const char* name, const NewFileWords& words)
{
    close();
    words_ = words;
    folder_ = folder;
    if (std::strlen(name) + 1 > sizeof name_) {
        return refuse(ENAMETOOLONG);
    }
    std::strcpy(name_, name);
    remove_leftovers(folder, name);
    descriptor_.reset(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (descriptor_.is_open() && !can_be_named(descriptor_.get())) {
        descriptor_.reset();
        errno = EOPNOTSUPP;
    }
    for (unsigned number = 0; !descriptor_.is_open() && number < NAMES_TRIED; ++number) {
        // No unnamed files here: a unique name in their place, locked once
        // made.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EEXIST) {
            return refuse(errno);
        }
        numbered_name(folder, name, number, temporary_);
        descriptor_.reset(openat(folder, temporary_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (descriptor_.is_open() && !locked_and_named(descriptor_.get())) {
            // A remover of leftovers has it, and takes the name away.
            descriptor_.reset();
            errno = EEXIST;
        }
    }
    if (!descriptor_.is_open()) {
        temporary_[0] = '\0';
        return refuse(errno);
    }
    // Held until the file is closed: its temporary name, when it has one,
    // is then known to be in use.
    if (flock(descriptor_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error_number = errno;
        close();
        return refuse(error_number);
    }
    // The umask has no say: the file is its owner's alone until told otherwise.
    if (fchmod(descriptor_.get(), 0600) != 0) {
        const int error_number = errno;
        close();
        return refuse(error_number);
    }
    return BoardResult::done;
}

BoardResult NewFile::link_to()
{
    const bool linked = temporary_[0] == '\0' ? link_unnamed(descriptor_.get(), folder_, name_)
                                              : linkat(folder_, temporary_, folder_, name_, 0) == 0;
    if (!linked) {
        return errno == EEXIST ? BoardResult::busy : refuse(errno);
    }
    return sync_folder();
}

BoardResult NewFile::rename_to()
{
    // An unnamed file cannot be renamed: it takes a unique name first,
    // which it keeps only for the moment before the rename.
    for (unsigned number = 0; temporary_[0] == '\0' && number < NAMES_TRIED; ++number) {
        char temporary[NAME_SIZE];
        numbered_name(folder_, name_, number, temporary);
        if (link_unnamed(descriptor_.get(), folder_, temporary)) {
            std::memcpy(temporary_, temporary, sizeof temporary);
        } else if (errno != EEXIST) {
            return refuse(errno);
        }
    }
    if (temporary_[0] == '\0') {
        return refuse(EEXIST);
    }
    if (renameat(folder_, temporary_, folder_, name_) != 0) {
        return refuse(errno);
    }
    temporary_[0] = '\0';
    return sync_folder();
}

// The new name on the disk too. A folder the user may not read cannot be
// synced (EBADF: it is open only as a place), nor one whose file system
// syncs no folders (EINVAL).
BoardResult NewFile::sync_folder() const
{
    if (fsync(folder_) != 0 && errno != EBADF && errno != EINVAL) {
        return refuse(errno);
    }
    return BoardResult::done;
}

void NewFile::close()
{
    const int error_number = errno;
    if (temporary_[0] != '\0') {
        unlinkat(folder_, temporary_, 0);
    }
    descriptor_.reset();
    temporary_[0] = '\0';
    errno = error_number;
}
