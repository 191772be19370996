#include "sim/whole_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// "PATH.new-PID-N": unique among the names taken, left over or not, for
// the first N that is free (tried by link or open with O_EXCL).
bool numbered_name(const char* path, unsigned number, char (&name)[NAME_SIZE])
{
    const int length = std::snprintf(name, sizeof name, "%s.new-%ld-%u", path, static_cast<long>(getpid()), number);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof name) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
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

} // namespace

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
    descriptor_ = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    for (unsigned number = 0; descriptor_ < 0 && number < NAMES_TRIED; ++number) {
        // No unnamed files here: a unique name in their place.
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
