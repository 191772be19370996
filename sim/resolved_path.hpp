// A path resolved once, a name at a time, to the folder its last name is
// in, held open: every later step (openat, linkat, renameat, unlinkat,
// the folder's fsync) is taken relative to that folder, so that whatever
// another user changes along the path meanwhile, the steps stay where the
// checks were made. A root process given a path through someone else's
// folder writes only where that path led when it was resolved.
//
// Links are followed as the kernel's protected_symlinks follows them,
// whatever the host's own setting: a link in a sticky folder that anybody
// may write in only where it is the user's or the folder owner's, so that
// nobody can send another user's run elsewhere by a link planted in /tmp.
//
// No heap: a signal handler may resolve one.
#pragma once

#include "os/owned.hpp"

#include <climits>
#include <sys/stat.h>

// What is done with the path's last name.
enum class LastName {
    kept,      // never followed: a link there is refused by O_NOFOLLOW later
    followed,  // a link followed to where it leads, also where nothing is yet
    folder,    // a folder, or a link followed to one: folder() is it, name() "."
};

class ResolvedPath {
public:
    ResolvedPath() = default;

    // The folder, open for reading where the user may read it, else only
    // as a place for the *at calls; -1 before a resolution.
    int folder() const { return folder_.get(); }
    // The last name in that folder: "." where the path names a folder.
    const char* name() const { return name_; }

private:
    friend int resolve_path(int start, const char* path, LastName last, ResolvedPath& resolved);
    void close();

    Descriptor folder_;
    char name_[NAME_MAX + 1] = "";
};

// The kernel's protected_symlinks rule, and its protected_fifos and
// protected_regular rules alike: a link, a FIFO or a file found in a
// sticky folder that anybody may write in is followed or written to only
// where it is the user's own or the folder owner's. found is the file's
// status, folder the one it is in.
bool may_trust(int folder, const struct stat& found);

// What resolve_path gives for a link it does not follow.
constexpr int UNTRUSTED_LINK = -1;

// Resolves path, taken from start (AT_FDCWD or a folder's descriptor) when
// relative: 0, an errno, or UNTRUSTED_LINK.
int resolve_path(int start, const char* path, LastName last, ResolvedPath& resolved);

// The words for a failure of resolve_path.
const char* resolution_failure(int failure);
