// Files written whole or not at all. A new file has no name until every
// byte is in it and on the disk, and then takes its name in one link or
// rename: a process ended at any moment, by any signal, leaves the old file
// or the new one. Where the file system makes no unnamed files, and in the
// one short moment before a rename, the new file has a unique name that
// nothing ever looks for.
#pragma once

#include "os/signals.hpp"

#include <csignal>
#include <cstddef>

constexpr std::size_t NEW_FILE_NAME_SIZE = 4096 + 64;

struct NewFile {
    int descriptor = -1;
    char name[NEW_FILE_NAME_SIZE] = "";  // "" while it has none
};

// A new file in the folder of path, for its owner alone whatever the
// umask. False with errno set.
bool open_new_file(const char* path, NewFile& file);
// Gives the new file the name path where there is none: false with errno
// set (EEXIST where another file has it).
bool link_new_file(NewFile& file, const char* path);
// Gives the new file the name path in place of the file that has it.
bool rename_new_file(NewFile& file, const char* path);
// Closes the new file, and removes the name it has unless it is the one
// it was given. Keeps errno.
void close_new_file(NewFile& file);
