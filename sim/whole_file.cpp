#include "sim/whole_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t NAME_SIZE = NewFile::NAME_SIZE;

// Copies text to buffer; false, with errno set, when it does not fit.
bool copy_text(char* buffer, std::size_t size, const char* text)
{
    const std::size_t length = std::strlen(text);
    if (length + 1 > size) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(buffer, text, length + 1);
    return true;
}

// The folder path is in, "." for a bare name.
bool folder_of(const char* path, char (&folder)[NAME_SIZE])
{
    if (!copy_text(folder, sizeof folder, path)) {
        return false;
    }
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr) {
        std::strcpy(folder, ".");
    } else {
        slash[slash == folder ? 1 : 0] = '\0';
    }
    return true;
}

// A temporary name in the folder of PATH: the file's own name, its last
// TAG_LENGTH characters given to a tag ".~lm" and four letters or digits
// taken from the process and the try, so that it is never longer than the
// name it stands for (a name shorter than the tag gets the tag alone). It
// is held with an flock by its writer from before it has the name until
// it is gone: the next writer of the file removes one whose writer has
// gone (removed_leftovers below), as a writer killed before its rename
// leaves it.
constexpr char TAG_MARK[] = ".~lm";
constexpr std::size_t TAG_MARK_LENGTH = sizeof TAG_MARK - 1;
constexpr std::size_t TAG_LENGTH = TAG_MARK_LENGTH + 4;
constexpr char TAG_LETTERS[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// The last component of path, and how much of it a temporary name keeps.
std::string_view base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string_view(path) : std::string_view(slash + 1);
}

std::size_t kept_length(std::string_view base) { return base.size() > TAG_LENGTH ? base.size() - TAG_LENGTH : 0; }

bool numbered_name(const char* path, unsigned number, char (&name)[NAME_SIZE])
{
    const std::string_view base = base_name(path);
    const std::size_t kept = static_cast<std::size_t>(base.data() - path) + kept_length(base);
    if (kept + TAG_LENGTH + 1 > sizeof name) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(name, path, kept);
    std::memcpy(name + kept, TAG_MARK, TAG_MARK_LENGTH);
    unsigned long tag = static_cast<unsigned long>(getpid()) * 7919 + number;
    for (std::size_t i = 0; i < TAG_LENGTH - TAG_MARK_LENGTH; ++i) {
        name[kept + TAG_MARK_LENGTH + i] = TAG_LETTERS[tag % 36];
        tag /= 36;
    }
    name[kept + TAG_LENGTH] = '\0';
    return true;
}

// Whether entry, in the folder of a file named base, is a temporary name
// of that file.
bool is_temporary_name_of(std::string_view entry, std::string_view base)
{
    const std::size_t kept = kept_length(base);
    if (entry == base || entry.size() != kept + TAG_LENGTH || entry.substr(0, kept) != base.substr(0, kept) ||
        entry.substr(kept, TAG_MARK_LENGTH) != TAG_MARK) {
        return false;
    }
    for (char c : entry.substr(kept + TAG_MARK_LENGTH)) {
        if (std::string_view(TAG_LETTERS).find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Removes the temporary names of the file at path whose writers have gone:
// a regular file of the user's that nobody holds locked.
void remove_leftovers(const char* folder, const char* path)
{
    const int folder_descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_descriptor < 0) {
        return;
    }
    DIR* entries = fdopendir(folder_descriptor);
    if (entries == nullptr) {
        ::close(folder_descriptor);
        return;
    }
    const std::string_view base = base_name(path);
    while (const dirent* entry = readdir(entries)) {
        if (!is_temporary_name_of(entry->d_name, base)) {
            continue;
        }
        const int leftover =
            openat(folder_descriptor, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (leftover < 0) {
            continue;
        }
        struct stat status {};
        if (fstat(leftover, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
            flock(leftover, LOCK_EX | LOCK_NB) == 0) {
            unlinkat(folder_descriptor, entry->d_name, 0);
        }
        ::close(leftover);
    }
    closedir(entries);
}

constexpr unsigned NAMES_TRIED = 1000;

// Where the new file has no name, the names of its descriptor in /proc.
bool descriptor_path(int descriptor, char (&path)[64])
{
    return std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor) < static_cast<int>(sizeof path);
}

bool link_unnamed(int descriptor, const char* path)
{
    char own[64];
    return descriptor_path(descriptor, own) && linkat(AT_FDCWD, own, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

NewFile::~NewFile() { close(); }

NewFile::NewFile(NewFile&& other) noexcept { *this = static_cast<NewFile&&>(other); }

NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    if (this != &other) {
        close();
        descriptor_ = other.descriptor_;
        std::memcpy(name_, other.name_, sizeof name_);
        words_ = other.words_;
        other.descriptor_ = -1;
        other.name_[0] = '\0';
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

BoardResult NewFile::open(const char* path, const NewFileWords& words)
{
    close();
    words_ = words;
    char folder[NAME_SIZE];
    if (!folder_of(path, folder)) {
        return refuse(errno);
    }
    remove_leftovers(folder, path);
    descriptor_ = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    for (unsigned number = 0; descriptor_ < 0 && number < NAMES_TRIED; ++number) {
        // No unnamed files here: a unique name in their place. Locked only
        // once made, so that a writer removing leftovers at that moment
        // may take it for one (and this one's rename then fails).
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EEXIST) {
            return refuse(errno);
        }
        if (!numbered_name(path, number, name_)) {
            return refuse(errno);
        }
        descriptor_ = ::open(name_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (descriptor_ < 0) {
        name_[0] = '\0';
        return refuse(errno);
    }
    // Held until the file is closed: its temporary name, when it has one,
    // is then known to be in use.
    if (flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        const int error_number = errno;
        close();
        return refuse(error_number);
    }
    // The umask has no say: the file is its owner's alone until told otherwise.
    if (fchmod(descriptor_, 0600) != 0) {
        const int error_number = errno;
        close();
        return refuse(error_number);
    }
    return BoardResult::done;
}

BoardResult NewFile::link_to(const char* path)
{
    const bool linked = name_[0] == '\0' ? link_unnamed(descriptor_, path) : link(name_, path) == 0;
    if (linked) {
        return BoardResult::done;
    }
    return errno == EEXIST ? BoardResult::busy : refuse(errno);
}

BoardResult NewFile::rename_to(const char* path)
{
    // An unnamed file cannot be renamed: it takes a unique name first,
    // which it keeps only for the moment before the rename.
    for (unsigned number = 0; name_[0] == '\0' && number < NAMES_TRIED; ++number) {
        char name[NAME_SIZE];
        if (!numbered_name(path, number, name)) {
            return refuse(errno);
        }
        if (link_unnamed(descriptor_, name)) {
            std::memcpy(name_, name, sizeof name);
        } else if (errno != EEXIST) {
            return refuse(errno);
        }
    }
    if (name_[0] == '\0') {
        return refuse(EEXIST);
    }
    if (rename(name_, path) != 0) {
        return refuse(errno);
    }
    name_[0] = '\0';
    return BoardResult::done;
}

void NewFile::close()
{
    const int error_number = errno;
    if (name_[0] != '\0') {
        unlink(name_);
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    descriptor_ = -1;
    name_[0] = '\0';
    errno = error_number;
}
