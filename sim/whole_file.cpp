#include "sim/whole_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
bool folder_of(const char* path, char (&folder)[NEW_FILE_NAME_SIZE])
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
bool numbered_name(const char* path, unsigned number, char (&name)[NEW_FILE_NAME_SIZE])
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

bool open_new_file(const char* path, NewFile& file)
{
    file = NewFile{};
    char folder[NEW_FILE_NAME_SIZE];
    if (!folder_of(path, folder)) {
        return false;
    }
    file.descriptor = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    for (unsigned number = 0; file.descriptor < 0 && number < NAMES_TRIED; ++number) {
        // No unnamed files here: a unique name in their place.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EEXIST) {
            return false;
        }
        if (!numbered_name(path, number, file.name)) {
            return false;
        }
        file.descriptor = open(file.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (file.descriptor < 0) {
        file.name[0] = '\0';
        return false;
    }
    // The umask has no say: the file is its owner's alone until told otherwise.
    if (fchmod(file.descriptor, 0600) != 0) {
        close_new_file(file);
        return false;
    }
    return true;
}

bool link_new_file(NewFile& file, const char* path)
{
    if (file.name[0] == '\0') {
        return link_unnamed(file.descriptor, path);
    }
    return link(file.name, path) == 0;
}

bool rename_new_file(NewFile& file, const char* path)
{
    // An unnamed file cannot be renamed: it takes a unique name first,
    // which it keeps only for the moment before the rename.
    for (unsigned number = 0; file.name[0] == '\0' && number < NAMES_TRIED; ++number) {
        char name[NEW_FILE_NAME_SIZE];
        if (!numbered_name(path, number, name)) {
            return false;
        }
        if (link_unnamed(file.descriptor, name)) {
            std::memcpy(file.name, name, sizeof name);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (file.name[0] == '\0' || rename(file.name, path) != 0) {
        return false;
    }
    file.name[0] = '\0';
    return true;
}

void close_new_file(NewFile& file)
{
    const int error_number = errno;
    if (file.name[0] != '\0') {
        unlink(file.name);
    }
    if (file.descriptor >= 0) {
        close(file.descriptor);
    }
    file = NewFile{};
    errno = error_number;
}
