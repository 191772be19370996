#include "tools/dos_files.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr std::size_t BASE_MAX = 8;
constexpr std::size_t EXTENSION_MAX = 3;

// The bytes DOS takes in a name, besides letters and digits.
constexpr std::string_view NAME_PUNCTUATION = "!#$%&'()-@^_`{}~";

bool name_byte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           NAME_PUNCTUATION.find(c) != std::string_view::npos;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One name of a path as DOS takes it: its base and extension cut to 8.3,
// in upper case; empty for a name DOS refuses.
std::string dos_form(std::string_view name)
{
    const std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || extension.find('.') != std::string_view::npos) {
        return {};
    }
    base = base.substr(0, BASE_MAX);
    extension = extension.substr(0, EXTENSION_MAX);
    std::string form;
    for (char c : base) {
        form += upper(c);
    }
    if (!extension.empty()) {
        form += '.';
        for (char c : extension) {
            form += upper(c);
        }
    }
    for (char c : form) {
        if (c != '.' && !name_byte(c)) {
            return {};
        }
    }
    return form;
}

// openat2 beneath a drive's root: no "..", absolute path or link that
// leaves it, and no link of /proc's kind.
int open_beneath(int root, const std::string& path, std::uint64_t flags)
{
    open_how how{};
    how.flags = flags | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long descriptor;
    do {
        descriptor = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    } while (descriptor < 0 && errno == EINTR);
    return static_cast<int>(descriptor);
}

// What DOS says of a host's refusal to open a path.
DosError error_of(int error, bool last)
{
    switch (error) {
    case ENOENT:
        return last ? FILE_NOT_FOUND : PATH_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
        return PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return TOO_MANY_FILES;
    default:
        return ACCESS_DENIED;  // a link out (EXDEV, ELOOP), no permission
    }
}

}  // namespace

DosPath parse_dos_path(std::string_view name, int current_drive)
{
    DosPath path;
    path.drive = current_drive;
    if (name.size() >= 2 && name[1] == ':') {
        const char letter = upper(name[0]);
        if (letter < 'A' || letter > 'Z') {
            path.error = PATH_NOT_FOUND;
            return path;
        }
        path.drive = letter - 'A';
        name.remove_prefix(2);
    }
    // Where no program changes folder, every path starts at the root.
    std::size_t length = 3;  // "C:\"
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && name[end] != '\\' && name[end] != '/') {
            ++end;
        }
        const std::string_view part = name.substr(start, end - start);
        const bool last = end >= name.size();
        if (part.empty() && start == 0 && !last) {
            // The root's own separator.
        } else if (part == ".") {
        } else if (part == "..") {
            if (path.names.empty()) {
                path.error = PATH_NOT_FOUND;  // above the root
                return path;
            }
            length -= path.names.back().size() + (path.names.size() > 1 ? 1 : 0);
            path.names.pop_back();
        } else {
            const std::string form = dos_form(part);
            if (form.empty()) {
                path.error = last ? FILE_NOT_FOUND : PATH_NOT_FOUND;
                return path;
            }
            length += form.size() + (path.names.empty() ? 0 : 1);
            path.names.push_back(form);
        }
        if (length + 1 > DOS_PATH_MAX) {
            path.error = PATH_NOT_FOUND;
            return path;
        }
        start = end + 1;
    }
    if (path.names.empty()) {
        path.error = FILE_NOT_FOUND;  // the root is no file
    }
    return path;
}

std::string dos_name_of(std::string_view host_name)
{
    // As DOS cuts a name it is given, so that the name a program is given
    // finds the file it names.
    return dos_form(host_name);
}

DosDrives::~DosDrives()
{
    for (int root : roots_) {
        if (root >= 0) {
            close(root);
        }
    }
}

bool DosDrives::give(int drive, const char* folder, std::string& why)
{
    const int root = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        why = std::strerror(errno);
        return false;
    }
    // Where the system cannot open beneath a folder, a program would reach
    // past it: no drive is given.
    const int probe = open_beneath(root, ".", O_RDONLY | O_DIRECTORY);
    if (probe < 0) {
        why = errno == ENOSYS ? "this system has no openat2 (Linux 5.6), which keeps a program within its drives"
                              : std::strerror(errno);
        close(root);
        return false;
    }
    close(probe);
    if (roots_[drive] >= 0) {
        close(roots_[drive]);
    }
    roots_[drive] = root;
    return true;
}

int DosDrives::open_file(const DosPath& path, DosError& error) const
{
    if (path.error != DOS_DONE) {
        error = path.error;
        return -1;
    }
    if (!has(path.drive)) {
        error = PATH_NOT_FOUND;
        return -1;
    }
    // Each DOS name matched against the host names of its folder that are
    // seen by it: the host name that is that DOS name, else one that is it
    // in another case, else a longer one cut to it. Two at the best of
    // these are ambiguous, and refused as not there.
    std::string host_path;
    for (std::size_t index = 0; index < path.names.size(); ++index) {
        const bool last = index + 1 == path.names.size();
        const int folder =
            open_beneath(roots_[path.drive], host_path.empty() ? "." : host_path, O_RDONLY | O_DIRECTORY);
        if (folder < 0) {
            error = error_of(errno, false);
            return -1;
        }
        DIR* listing = fdopendir(folder);
        if (listing == nullptr) {
            close(folder);
            error = ACCESS_DENIED;
            return -1;
        }
        std::string found;
        int best_rank = -1;
        int at_best = 0;
        while (const dirent* entry = readdir(listing)) {
            const std::string_view host_name = entry->d_name;
            if (host_name == "." || host_name == ".." || dos_name_of(host_name) != path.names[index]) {
                continue;
            }
            const int rank = host_name == path.names[index] ? 2 : host_name.size() == path.names[index].size() ? 1 : 0;
            if (rank > best_rank) {
                best_rank = rank;
                at_best = 0;
                found = host_name;
            }
            at_best += rank == best_rank ? 1 : 0;
        }
        closedir(listing);
        if (at_best != 1) {
            error = last ? FILE_NOT_FOUND : PATH_NOT_FOUND;
            return -1;
        }
        host_path += (host_path.empty() ? "" : "/") + found;
    }
    // Not blocking on a FIFO's open: it is refused once open.
    const int descriptor = open_beneath(roots_[path.drive], host_path, O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) {
        error = error_of(errno, true);
        return -1;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        error = ACCESS_DENIED;
        return -1;
    }
    fcntl(descriptor, F_SETFL, 0);
    error = DOS_DONE;
    return descriptor;
}
