// Files written whole or not at all. A new file has no name until every
// byte is in it and on the disk, and then takes its name in one link or
// rename, after which the folder is synced: a process ended at any moment,
// by any signal, or a power loss once it has said it is done, leaves the
// old file or the new one. Where the file system makes no unnamed files or
// /proc cannot name them, and in the one short moment before a rename, the
// new file has a temporary name: the file's own name, ".~lm" and four
// letters or digits (the name cut short only where the folder's longest
// name would be passed), which its writer holds locked: one that a writer
// killed there leaves, the next writer of the file removes.
//
// Every step is taken in a folder opened once (sim/resolved_path.hpp).
// Make one with every maskable signal held (maskable_signal_set in
// os/signals.hpp), so that the change begun is finished or undone whatever
// is sent meanwhile; only SIGKILL and SIGSTOP pass.
#pragma once

#include "os/owned.hpp"
#include "sim/result.hpp"

#include <climits>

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

    // A new file in folder (a descriptor the caller keeps open until this
    // is ended), to be named name there, for its owner alone whatever the
    // umask; its failures, and those refuse is told of, said with words.
    // The file's leftovers there are removed first.
    BoardResult open(int folder, const char* name, const NewFileWords& words);
    // Gives the new file its name where there is none; busy where another
    // file has it.
    BoardResult link_to();
    // Gives the new file its name in place of the file that has it.
    BoardResult rename_to();
    // A failure of the caller's own work on the file, said with its words.
    BoardResult refuse(int error_number) const;

    int descriptor() const { return descriptor_.get(); }

private:
    BoardResult sync_folder() const;
    void close();

    int folder_ = -1;  // not owned
    Descriptor descriptor_;
    char name_[NAME_MAX + 1] = "";
    char temporary_[NAME_MAX + 1] = "";  // "" while it has none
    NewFileWords words_{"", "", false};
};

// Removes the temporary names that writers of the file name in folder left
// when they were killed: a regular file of the user's that nobody holds
// locked. Every writer of a board, drawing runs included, calls it.
void remove_leftovers(int folder, const char* name);
