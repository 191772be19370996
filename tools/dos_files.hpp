// lumarca run's files: the drives a DOS program is given (host folders),
// DOS's names resolved within them as DOS resolves its own, and the only
// way a program reaches a host file: for reading, within its drives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// DOS's error codes, as INT 21h gives them in AX with the carry set.
enum DosError : std::uint16_t {
    DOS_DONE = 0x00,
    FUNCTION_INVALID = 0x01,
    FILE_NOT_FOUND = 0x02,
    PATH_NOT_FOUND = 0x03,
    TOO_MANY_FILES = 0x04,
    ACCESS_DENIED = 0x05,
    HANDLE_INVALID = 0x06,
    ACCESS_CODE_INVALID = 0x0C,
    DRIVE_INVALID = 0x0F,
    WRITE_FAULT = 0x1D,
    READ_FAULT = 0x1E,
    FAILED_BY_CRITICAL_ERROR = 0x53,  // the program's INT 24h answered Fail
};

constexpr int DRIVE_COUNT = 26;  // A: to Z:
constexpr int DRIVE_C = 2;
// The longest path DOS takes: the drive, the root's backslash, 63 bytes
// and the final zero.
constexpr std::size_t DOS_PATH_MAX = 67;

// A path as DOS reads it: the drive, and each name in DOS's own form (upper
// case, cut to 8.3), from the drive's root; or the error DOS gives.
struct DosPath {
    int drive = DRIVE_C;
    std::vector<std::string> names;
    DosError error = DOS_DONE;
};

// name (without its final zero) read as DOS reads it, from the root of the
// current drive: \ and / both separate, "." stays and ".." goes up, never
// past the root; a name is cut to eight bytes and its extension to three.
DosPath parse_dos_path(std::string_view name, int current_drive);

// The DOS name a host file's name is seen by, in upper case: the name cut
// to 8.3 as DOS cuts a name it is given; empty for a host name DOS
// programs do not see (two dots, a blank, a byte DOS does not take in a
// name, nothing before its dot).
std::string dos_name_of(std::string_view host_name);

// The drives' folders, each opened once; -1 where a drive is not given.
class DosDrives {
public:
    DosDrives() = default;
    ~DosDrives();
    DosDrives(const DosDrives&) = delete;
    DosDrives& operator=(const DosDrives&) = delete;
    // Opens folder as drive's root; false, with the system's words in why.
    bool give(int drive, const char* folder, std::string& why);
    bool has(int drive) const { return drive >= 0 && drive < DRIVE_COUNT && roots_[drive] >= 0; }
    // Opens for reading the regular file path names: a descriptor, or
    // -1 with DOS's error. Nothing outside the drive is reached: no ".."
    // past its root, no link out of it, no absolute host path; a folder, a
    // FIFO, a device or a socket is refused (access denied) without
    // waiting on it.
    int open_file(const DosPath& path, DosError& error) const;

private:
    int roots_[DRIVE_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};
