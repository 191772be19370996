// The board state file: where it is, and opening, creating, checking,
// reading and rewriting it. The file is the user's picture, so every change
// to it must be whole and it must belong to its user (sim/state_file.cpp
// says how far that holds).
//
// kelvo's signal handlers open the board to reset it, so opening uses no
// heap and no stdio: system calls, fixed buffers and static state. Not all
// of it is async-signal-safe as POSIX lists it (getenv, posix_fallocate,
// mmap, madvise, strerrordesc_np, the powered-on state made on first use);
// it relies on glibc's being system calls or reads of fixed data, and on
// a handler never interrupting the program inside this file.
#pragma once

#include "sim/board_state.hpp"
#include "sim/resolved_path.hpp"
#include "sim/result.hpp"

#include <cstddef>

constexpr std::size_t BOARD_PATH_SIZE = 4096;

struct BoardPlace {
    char path[BOARD_PATH_SIZE];
    // The fallback in the shared temporary directory, where anybody may
    // have put something first: the folder and the file must be proven the
    // user's own. A path the user named is taken as chosen.
    bool shared_directory;
    // In $XDG_RUNTIME_DIR, which must be the user's alone.
    bool runtime_directory;
};

// LUMARCA_BOARD; else lumarca.board in $XDG_RUNTIME_DIR; else lumarca.board
// in a folder lumarca-<uid> of the user's own in $TMPDIR or /tmp. False when
// the path is too long.
bool default_board_place(BoardPlace& place);
bool named_board_place(const char* path, BoardPlace& place);

enum class BoardUse {
    look,   // read whole with pread: no lock, and nothing a truncation can fault
    draw,   // mapped and held for the process
    reset,  // held, then replaced whole with replace_board_state
};

struct BoardOpening {
    BoardUse use = BoardUse::look;
    bool create_missing = true;  // else a missing file is refused
    bool wait_turn = true;       // else a board another process holds is left to it
    // Told once, with a line to show, when the wait for another's turn has
    // lasted about a second.
    void (*on_long_wait)(const char* notice) = nullptr;
};

// The board's file, open, and mapped when drawing. Owns both: ended, it
// unmaps and closes them. No heap, so that a signal handler may open one.
class BoardFile {
public:
    BoardState* state() const { return state_.get(); }  // the mapping, when drawing
    int descriptor() const { return descriptor_.get(); }
    // Where the file was found, resolved once as it was opened.
    const ResolvedPath& found_at() const { return found_at_; }

private:
    friend BoardResult open_board_file(const BoardPlace&, const BoardOpening&, BoardFile&);

    // Unmapped before the descriptor is closed, which releases the lock.
    Descriptor descriptor_;
    Mapping<BoardState> state_;
    ResolvedPath found_at_;
};

// Whether a board may appear at place: in the runtime folder the user's
// alone, in the shared fallback's folder the user's own (made where it is
// missing), at a path the user named that resolves to a folder that is
// there, through links that may be followed. Refused as a look at place
// refuses. A look that waits for a board to appear checks it before it
// waits: where it fails, none ever could.
BoardResult check_board_folder(const BoardPlace& place);

// Opens the state file at place into board, creating a powered-on board
// where there is none (and opening allows it); named through a link, where
// the link leads, followed by the rule of sim/resolved_path.hpp (never in
// the shared folder). Anything but a regular file
// of the board's layout is refused without blocking and never written. The
// header is checked once the board is held, so a reset going on meanwhile
// is waited for, never mistaken for a foreign file. A refusal names the
// file and the reason; busy where the board is another program's and
// opening does not wait for it.
BoardResult open_board_file(const BoardPlace& place, const BoardOpening& opening, BoardFile& board);

// Whether path still names the file open at descriptor, with a name of
// its own: a reset puts a new board in the old one's place, and a board
// removed may leave its inode's number to the one made next.
bool board_still_at_path(int descriptor, const char* path);

// The magic, the layout version and the size that open every state file:
// what bytes, BOARD_HEADER_SIZE of them, say the file is. A board of
// another layout is refused as one, with words that say what makes a new
// one, and is left as it is; only a reset replaces it.
constexpr std::size_t BOARD_HEADER_SIZE = offsetof(BoardState, registers);
enum class BoardHeader { this_layout, other_layout, foreign };
BoardHeader board_header_of(const void* bytes);
inline bool is_board_header(const void* bytes) { return board_header_of(bytes) == BoardHeader::this_layout; }
constexpr char OTHER_LAYOUT_REFUSAL[] =
    "a board made by another version of kelvo or lumarca; lumarca reset makes a new one";

// A copy of the whole state as it is now; false when the file no longer
// holds a whole board (cut short, or rewritten by something else), with
// errno 0, or cannot be read, with errno saying why.
bool read_board_state(int descriptor, BoardState& copy);
// Puts a new board holding state in place of the one held (for a reset),
// whole or not at all, where the held one was found (path only names it in
// a refusal), with the held file's permissions, and its owner and group
// where the process may give them. Runs that wait for the old board's
// lock take the new one when they get it.
BoardResult replace_board_state(const BoardFile& held, const char* path, const BoardState& state);
