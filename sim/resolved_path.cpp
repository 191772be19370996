#include "sim/resolved_path.hpp"

#include "sim/result.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path.
constexpr int MOST_LINKS = 40;

// Puts where the link name in folder leads in front of what is left of
// the path, rest[at...]; the path then goes on from the root for a link
// that leads to an absolute path. 0, an errno (ENOTDIR for no link), or
// UNTRUSTED_LINK.
int follow_link(int& folder, const char* name, char (&rest)[PATH_MAX], std::size_t& at, int& links)
{
    // The link's owner and what it holds are taken from the one file, so
    // that a link swapped meanwhile is not judged by another's owner.
    const int link = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) {
        return errno;
    }
    struct stat status {};
    char target[PATH_MAX];
    ssize_t length = -1;
    int failure = 0;
    if (fstat(link, &status) != 0) {
        failure = errno;
    } else if (!S_ISLNK(status.st_mode)) {
        failure = ENOTDIR;
    } else if (++links > MOST_LINKS) {
        failure = ELOOP;
    } else if (!may_trust(folder, status)) {
        failure = UNTRUSTED_LINK;
    } else if ((length = readlinkat(link, "", target, sizeof target)) < 0) {
        failure = errno;
    }
    ::close(link);
    if (failure != 0) {
        return failure;
    }
    const auto used = static_cast<std::size_t>(length);
    const std::size_t left = std::strlen(rest + at);
    if (used == 0) {
        return ENOENT;
    }
    if (used + left + 1 > sizeof rest) {
        return ENAMETOOLONG;
    }
    std::memmove(rest + used, rest + at, left + 1);
    std::memcpy(rest, target, used);
    at = 0;
    if (target[0] == '/') {
        const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) {
            return errno;
        }
        ::close(folder);
        folder = root;
    }
    return 0;
}

bool is_dot(const char* name) { return name[0] == '.' && name[1] == '\0'; }

}  // namespace

bool may_trust(int folder, const struct stat& found)
{
    if (found.st_uid == geteuid()) {
        return true;
    }
    struct stat status {};
    if (fstat(folder, &status) != 0) {
        return false;
    }
    const bool open_to_all = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
    return !open_to_all || status.st_uid == found.st_uid;
}

void ResolvedPath::close()
{
    folder_.reset();
    name_[0] = '\0';
}

int resolve_path(int start, const char* path, LastName last_name, ResolvedPath& resolved)
{
    resolved.close();
    char rest[PATH_MAX];
    const std::size_t length = std::strlen(path);
    if (length == 0) {
        return ENOENT;
    }
    if (length + 1 > sizeof rest) {
        return ENAMETOOLONG;
    }
    std::memcpy(rest, path, length + 1);
    int folder = path[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                : openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return errno;
    }
    int links = 0;
    std::size_t at = 0;
    for (;;) {
        while (rest[at] == '/') {
            ++at;
        }
        const std::size_t begin = at;
        while (rest[at] != '\0' && rest[at] != '/') {
            ++at;
        }
        if (at - begin > NAME_MAX) {
            ::close(folder);
            return ENAMETOOLONG;
        }
        char name[NAME_MAX + 1];
        std::memcpy(name, rest + begin, at - begin);
        name[at - begin] = '\0';
        std::size_t next = at;
        while (rest[next] == '/') {
            ++next;
        }
        // The last name, unless a slash after it makes it a folder.
        const bool last = rest[next] == '\0';
        if (last && rest[at] == '\0' && last_name != LastName::folder && name[0] != '\0' &&
            std::strcmp(name, "..") != 0 && !is_dot(name)) {
            struct stat status {};
            if (last_name == LastName::followed && fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode)) {
                if (const int failure = follow_link(folder, name, rest, at, links); failure != 0) {
                    ::close(folder);
                    return failure;
                }
                continue;
            }
            std::memcpy(resolved.name_, name, sizeof name);
            break;
        }
        if (name[0] != '\0' && !is_dot(name)) {
            const int inner = openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                ::close(folder);
                folder = inner;
            } else if (const int failure = errno != ENOTDIR ? errno : follow_link(folder, name, rest, at, links);
                       failure != 0) {
                ::close(folder);
                return failure;
            } else {
                continue;  // the link's path, in front of the rest
            }
        }
        if (last) {
            std::strcpy(resolved.name_, ".");
            break;
        }
    }
    // Readable where it may be, for its leftovers to be listed and for an
    // fsync once a name in it has changed.
    const int readable = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0) {
        ::close(folder);
        folder = readable;
    }
    resolved.folder_.reset(folder);
    return 0;
}

const char* resolution_failure(int failure)
{
    return failure == UNTRUSTED_LINK
               ? "a link of another user's, in a sticky folder anyone may write in, is not followed"
               : error_description(failure);
}
