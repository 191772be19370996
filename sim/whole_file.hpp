// Files written whole or not at all. A new file has no name until every
// byte is in it and on the disk, and then takes its name in one link or
// rename: a process ended at any moment, by any signal, leaves the old file
// or the new one. Where the file system makes no unnamed files, and in the
// one short moment before a rename, the new file has a temporary name,
// never longer than the name it stands for, which its writer holds locked:
// one that a writer killed there leaves, the next writer of the file
// removes.
//
// Make one with every maskable signal held (maskable_signal_set in
// os/signals.hpp), so that the change begun is finished or undone whatever
// is sent meanwhile; only SIGKILL and SIGSTOP pass.
#pragma once

#include "sim/result.hpp"

#include <cstddef>

// How a new file's failures are said: "PATH: WHAT: reason", or with
// full_disk_plainly a full disk or a file size limit, the refusal a user
// meets most, as "PATH: reason".
struct NewFileWords {
    const char* path;
    const char* what;
    bool full_disk_plainly;
};

// Owns the new file: ended, it closes it and removes the name it has
// unless that is the one it was given. No heap: a signal handler may make
// one.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // A new file in the folder of path, for its owner alone whatever the
    // umask; its failures, and those refuse is told of, said with words.
    BoardResult open(const char* path, const NewFileWords& words);
    // Gives the new file the name path where there is none; busy where
    // another file has it.
    BoardResult link_to(const char* path);
    // Gives the new file the name path in place of the file that has it.
    BoardResult rename_to(const char* path);
    // A failure of the caller's own work on the file, said with its words.
    BoardResult refuse(int error_number) const;

    int descriptor() const { return descriptor_; }

    static constexpr std::size_t NAME_SIZE = 4096 + 64;

private:
    void close();

    int descriptor_ = -1;
    char name_[NAME_SIZE] = "";  // "" while it has none
    NewFileWords words_{"", "", false};
};
