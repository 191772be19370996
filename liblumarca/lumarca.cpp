// The board's C interface: the simulated device kelvo's ports drive
// (sim/device.hpp), on a state file held as a drawing run holds it or on a
// board in memory. Every access is made on the board at once, as through
// PortIo: the device holds nothing of its own between them.
//
// Threads. The accesses take no lock and store nothing but what the
// device stores: a board belongs to one thread at a time, and so does its
// trace. What the process shares (the boards it holds) is kept under one
// mutex, taken by opens and closes only. The frame's readers
// may run beside the accesses on another thread: they copy the frame as
// it is, each byte as some access left it, and tell a changed frame from
// an unchanged one by the accesses' counts and a copy of their own.
//
// The heap is malloc's and the mutex pthread's: the little of the C++
// runtime that the board's code needs is linked in, so that a C host links
// the library alone.
#include "lumarca.h"

#include "board/protocol.hpp"
#include "sim/device.hpp"
#include "sim/journal.hpp"
#include "sim/state_file.hpp"
#include "trace/port_trace.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <immintrin.h>
#include <iterator>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

// How a handle may be used: the accesses test this one byte, and take
// their slow way (a closed board, a trace to write, a board held) when it
// is not ready. HANDLE_HELD is a bit of its own beside the use: set while
// the status or a state is taken beside the accesses, which then wait.
enum class HandleUse : unsigned char { closed, ready, traced };
constexpr unsigned char HANDLE_HELD = 0x80;

namespace {

constexpr std::size_t DETAIL_SIZE = BOARD_PATH_SIZE + 256;

// A board's trace: its recorder and the buffer its lines gather in, the
// path copied after it. 64 KiB: a write for every 5,000 lines or so, and
// at most 5,461 lines (of 12 bytes, the shortest) not yet written out.
constexpr std::size_t HOST_TRACE_SIZE = std::size_t{64} << 10;
struct HostTrace {
    PortTrace recorder;
    TraceChar lines[HOST_TRACE_SIZE];
};

// What the frame's readers are told, kept by the calls that change the
// frame as they change it: the changes counted (the generation), and for
// each row the count at its last change. The accesses keep the selection
// in a copy of their own to tell a change from a write of the value held,
// so that the device alone reads the mapping's.
struct FrameChanges {
    std::uint16_t column;
    std::uint16_t row;
    std::uint64_t generation;
    std::uint64_t row_changed[BOARD_FRAME_HEIGHT];
};

// What an open board holds, let go when it is closed.
struct OpenBoard {
    BoardPlace place;
    BoardFile file;
    BoardState* memory;  // of a board in memory, malloc's
    dev_t device;
    ino_t inode;
    OpenBoard* next;   // among the boards the process holds in files
    PortTrace* trace;  // of a HostTrace, malloc's; null while untraced
    int trace_policy;
    char detail[DETAIL_SIZE];
    FrameChanges changes;
};

}  // namespace

// The handle a host keeps: small, and never given back or taken for
// another board, so that a stale one is always safe to pass.
struct lumarca_board {
    HandleUse use = HandleUse::closed;
    BoardDevice<DeviceHolding::at_once> device{};
    OpenBoard* open = nullptr;
    lumarca_board* made_before = nullptr;  // every handle made, kept
};
// What a closed handle keeps, as lumarca(3) says.
static_assert(sizeof(lumarca_board) <= 64);

namespace {

pthread_mutex_t process_guard = PTHREAD_MUTEX_INITIALIZER;
// Under process_guard: the boards in files the process holds, and every
// handle made.
OpenBoard* held_boards = nullptr;
lumarca_board* handles_made = nullptr;

class ProcessHeld {
public:
    ProcessHeld() { pthread_mutex_lock(&process_guard); }
    ~ProcessHeld() { pthread_mutex_unlock(&process_guard); }
    ProcessHeld(const ProcessHeld&) = delete;
    ProcessHeld& operator=(const ProcessHeld&) = delete;
};

// Why this thread's last call failed that keeps no words in a board: an
// open, a call given no board or a closed one, lumarca_port_info, and the
// calls that may run beside the accesses (the frame's readers, the status,
// a save), which write nothing the accesses' thread may be writing.
thread_local char thread_detail[DETAIL_SIZE];

[[gnu::format(printf, 2, 3)]] void say(char (&detail)[DETAIL_SIZE], const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(detail, sizeof detail, format, arguments);
    va_end(arguments);
}

// A refusal of a board's call, with its words.
template <typename... Words>
int refuse_call(const lumarca_board* board, int code, const char* format, Words... words)
{
    if (board != nullptr && board->open != nullptr) {
        say(board->open->detail, format, words...);
    }
    return code;
}

// A refusal of a call whose words are the thread's (thread_detail).
template <typename... Words>
int refuse_here(int code, const char* format, Words... words)
{
    say(thread_detail, format, words...);
    return code;
}

// Whether the handle is open. Read as an atomic: an access whose trace is
// dropped changes it while the frame's readers may look.
bool board_open(const lumarca_board* board)
{
    return board != nullptr && __atomic_load_n(&board->use, __ATOMIC_RELAXED) != HandleUse::closed;
}

// A call's refusal of a null or closed handle, with the thread's words.
int board_error(const lumarca_board* board)
{
    if (board == nullptr) {
        return refuse_here(LUMARCA_ERROR_NO_BOARD, "no board (a null handle)");
    }
    return board_open(board) ? LUMARCA_OK : refuse_here(LUMARCA_ERROR_CLOSED, "the board was closed");
}

// The handle's use changed by the accesses' thread, a hold set meanwhile
// by another kept.
void set_use(lumarca_board* board, HandleUse use)
{
    auto* byte = reinterpret_cast<unsigned char*>(&board->use);
    unsigned char was = __atomic_load_n(byte, __ATOMIC_RELAXED);
    while (
        !__atomic_compare_exchange_n(byte,
                                     &was,
                                     static_cast<unsigned char>((was & HANDLE_HELD) | static_cast<unsigned char>(use)),
                                     false,
                                     __ATOMIC_RELEASE,
                                     __ATOMIC_RELAXED)) {
    }
}

HandleUse use_of(const lumarca_board* board) { return __atomic_load_n(&board->use, __ATOMIC_RELAXED); }

// Waits while the board is held; gives whether it was.
bool waited_while_held(const lumarca_board* board)
{
    if (board == nullptr || (static_cast<unsigned char>(use_of(board)) & HANDLE_HELD) == 0) {
        return false;
    }
    while ((static_cast<unsigned char>(__atomic_load_n(&board->use, __ATOMIC_ACQUIRE)) & HANDLE_HELD) != 0) {
        sched_yield();
    }
    return true;
}

// Whether an access that came the other way is to be made anew: one that
// found its board held (and now waits until it is let go), or one that
// found it held and let go since, open again, held anew or not. An access
// the board refuses is not. Otherwise an access that found its board let
// go and held again in between would be dropped as refused.
[[gnu::cold, gnu::noinline]] bool held_or_let_go(const lumarca_board* board, unsigned port, BoardAccess access,
                                                 bool value_fits)
{
    if (board == nullptr || !value_fits || !board_takes(port, access)) {
        return false;
    }
    if (waited_while_held(board)) {
        return true;
    }
    // Held again since the look is held still: the access made anew waits.
    const auto use = static_cast<HandleUse>(static_cast<unsigned char>(use_of(board)) & ~HANDLE_HELD);
    return use == HandleUse::ready || use == HandleUse::traced;
}

// A board's trace made, its path copied; null where there is no memory.
PortTrace* new_host_trace(const char* path)
{
    const std::size_t path_size = std::strlen(path) + 1;
    void* memory = std::malloc(sizeof(HostTrace) + path_size);
    if (memory == nullptr) {
        return nullptr;
    }
    auto* host = new (memory) HostTrace;
    char* copy = reinterpret_cast<char*>(host + 1);
    std::memcpy(copy, path, path_size);
    host->recorder = {.lines = host->lines,
                      .room_end = host->lines + HOST_TRACE_SIZE - (TRACE_LINE_MAX + 1),
                      .end = host->lines,
                      .path = copy};
    return &host->recorder;
}

void free_host_trace(PortTrace* trace)
{
    stop_port_trace(*trace);
    auto* host = reinterpret_cast<HostTrace*>(trace);
    host->~HostTrace();
    std::free(host);
}

// The board's trace ended: what it holds written out, its file closed.
// Where the lines cannot all be written, the file ends at its last whole
// line written and the code says so.
int end_trace(lumarca_board* board)
{
    PortTrace* trace = board->open->trace;
    if (trace == nullptr) {
        return LUMARCA_OK;
    }
    const int code = write_host_trace(*trace) == BoardResult::done
                         ? LUMARCA_OK
                         : refuse_call(board, LUMARCA_ERROR_FILE, "%s", board_refusal());
    free_host_trace(trace);
    board->open->trace = nullptr;
    set_use(board, HandleUse::ready);
    return code;
}

// A full buffer written out, before the access that finds it full: where
// it cannot be, the access is refused, or the trace dropped and the access
// made untraced, as the host chose.
[[gnu::cold, gnu::noinline]] int write_lines_out(lumarca_board* board)
{
    OpenBoard& open = *board->open;
    if (write_host_trace(*open.trace) == BoardResult::done) {
        return LUMARCA_OK;
    }
    if (open.trace_policy == LUMARCA_TRACE_REFUSE) {
        return refuse_call(board, LUMARCA_ERROR_FILE, "%s", board_refusal());
    }
    say(open.detail, "%s; the trace is dropped, and the accesses go on untraced", board_refusal());
    free_host_trace(open.trace);
    open.trace = nullptr;
    set_use(board, HandleUse::ready);
    return LUMARCA_OK;
}

// Room for a traced board's next line, made before its access: an access
// refused leaves neither a change on the board nor a line.
[[gnu::always_inline]] inline int make_line_room(lumarca_board* board)
{
    return host_trace_has_room(*board->open->trace) ? LUMARCA_OK : write_lines_out(board);
}

const char* access_name(BoardAccess access)
{
    switch (access) {
    case BoardAccess::byte_write:
        return "byte write";
    case BoardAccess::word_write:
        return "word write";
    case BoardAccess::byte_read:
        break;
    }
    return "byte read";
}

// A change of the frame or of a display seen by the frame's readers: the
// row's mark stored before the generation that names it.
void note_change(FrameChanges& changes, int row)
{
    const std::uint64_t next = changes.generation + 1;
    if (row >= 0) {
        __atomic_store_n(&changes.row_changed[row], next, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&changes.generation, next, __ATOMIC_RELEASE);
}

constexpr int channel_of_port(std::uint16_t port)
{
    return port == BOARD_PORT_RED ? 0 : port == BOARD_PORT_GREEN ? 1 : port == BOARD_PORT_BLUE ? 2 : -1;
}

// What a byte written at PORT changes for the frame's readers, told before
// the device makes it: a channel written with a value it does not hold.
// Nothing for the other ports, which change no pixel.
template <std::uint16_t PORT>
[[gnu::always_inline]] inline void note_byte_write(lumarca_board* board, std::uint8_t value)
{
    constexpr int CHANNEL = channel_of_port(PORT);
    if constexpr (CHANNEL >= 0) {
        FrameChanges& changes = board->open->changes;
        const unsigned x = changes.column;
        const unsigned y = changes.row;
        if (x < BOARD_FRAME_WIDTH && y < BOARD_FRAME_HEIGHT &&
            value_of(board->device.state->frame[y][x][CHANNEL]) != value) {
            note_change(changes, static_cast<int>(y));
        }
    }
}

// The rows of the frame that new_frame (the host's bytes, or black) puts
// in place would change, a flag each, found before it is put there.
struct RowsChanged {
    bool rows[BOARD_FRAME_HEIGHT];
};
RowsChanged rows_changed_by(const BoardState& state, const unsigned char* new_frame)
{
    RowsChanged changed{};
    constexpr std::size_t ROW_BYTES = sizeof state.frame[0];
    for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        changed.rows[y] =
            new_frame != nullptr
                ? std::memcmp(state.frame[y], new_frame + ROW_BYTES * y, ROW_BYTES) != 0
                : std::any_of(std::begin(state.frame[y]), std::end(state.frame[y]), [](const Intensity(&pixel)[3]) {
                      return value_of(pixel[0]) != 0 || value_of(pixel[1]) != 0 || value_of(pixel[2]) != 0;
                  });
    }
    return changed;
}

// A frame put in place whole (a restore, a reset), told the readers: the
// rows it changed, a display changed, and the selection as it was set.
void tell_frame_replaced(FrameChanges& changes, const RowsChanged& rows, bool displays_changed, std::uint16_t column,
                         std::uint16_t row)
{
    for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        if (rows.rows[y]) {
            note_change(changes, y);
        }
    }
    if (displays_changed) {
        note_change(changes, -1);
    }
    changes.column = column;
    changes.row = row;
}

// A clear of the four pixels from the selection, told where they are
// not all black already.
[[gnu::cold, gnu::noinline]] void note_clear(lumarca_board* board)
{
    FrameChanges& changes = board->open->changes;
    const unsigned x = changes.column;
    const unsigned y = changes.row;
    if (x >= BOARD_FRAME_WIDTH || y >= BOARD_FRAME_HEIGHT) {
        return;
    }
    const unsigned count = x + 4 <= BOARD_FRAME_WIDTH ? 4 : BOARD_FRAME_WIDTH - x;
    const Intensity(*pixels)[3] = &board->device.state->frame[y][x];
    for (unsigned i = 0; i < count; ++i) {
        for (const Intensity channel : pixels[i]) {
            if (value_of(channel) != 0) {
                note_change(changes, static_cast<int>(y));
                return;
            }
        }
    }
}

// The same of a word: the selection kept, and a clear of pixels not all
// black already.
template <std::uint16_t PORT>
[[gnu::always_inline]] inline void note_word_write(lumarca_board* board, std::uint16_t value)
{
    FrameChanges& changes = board->open->changes;
    if constexpr (PORT == BOARD_PORT_X) {
        changes.column = value;
    } else if constexpr (PORT == BOARD_PORT_Y) {
        changes.row = value;
    } else if constexpr (PORT == BOARD_PORT_RED) {
        if (value == 0) {
            note_clear(board);
        }
    }
}

// Why an access is refused, in the order a host is told: the handle, then
// (for a read) where its value goes, the port and width, the value. Cold:
// every access that gets here is refused.
[[gnu::cold, gnu::noinline]] int access_error(const lumarca_board* board, unsigned port, BoardAccess access,
                                              unsigned value, bool value_fits)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (access == BoardAccess::byte_read && !value_fits) {
        return refuse_call(board, LUMARCA_ERROR_NULL_POINTER, "no place for the byte read at port %04Xh", port);
    }
    if (!board_takes(port, access)) {
        return board_takes(port, BoardAccess::byte_write) || board_takes(port, BoardAccess::word_write)
                   ? refuse_call(board, LUMARCA_ERROR_PORT, "port %04Xh takes no %s", port, access_name(access))
                   : refuse_call(board, LUMARCA_ERROR_PORT, "the board has no port %04Xh", port);
    }
    if (!value_fits) {
        return refuse_call(board,
                           LUMARCA_ERROR_VALUE,
                           "%u does not fit in a %s",
                           value,
                           access == BoardAccess::byte_write ? "byte" : "word");
    }
    return LUMARCA_OK;
}

// A traced board's access of KIND at port, where the board has it and the
// value fits: its room made, the access made (access gives the value the
// line holds, a read's what it gave), and its line recorded; any other
// access refused. Out of line, and hot, as every access of a traced board
// comes here (called from the cold way alone, it would be made for size,
// its device's code out of line: 79 instructions an access, not 67).
template <BoardAccess ACCESS, TraceKind KIND, typename Access>
[[gnu::hot, gnu::noinline]] int access_traced(lumarca_board* board, unsigned port, unsigned value, bool value_fits,
                                              unsigned* read_to, Access access)
{
    int code = LUMARCA_OK;
    if (board != nullptr && use_of(board) == HandleUse::traced && value_fits &&
        at_board_port<ACCESS>(port, [&](auto port16) {
            code = make_line_room(board);
            if (code == LUMARCA_OK) {
                const std::uint16_t line_value = access(board->device, port16);
                board->device.answer_readers();
                if (PortTrace* trace = board->open->trace) {
                    trace->end = put_access_line<KIND>(trace->end, port16, line_value);
                }
            }
        })) {
        return code;
    }
    if (held_or_let_go(board, port, ACCESS, value_fits)) {
        if constexpr (ACCESS == BoardAccess::byte_write) {
            return lumarca_out_byte(board, port, value);
        } else if constexpr (ACCESS == BoardAccess::word_write) {
            return lumarca_out_word(board, port, value);
        } else {
            return lumarca_in_byte(board, port, read_to);
        }
    }
    return access_error(board, port, ACCESS, value, value_fits);
}

// The accesses' other way, reached through a cold call so that the
// common way runs straight on (a call of the traced way from there cost
// an untraced access an instruction more). What the access needs is
// taken by value, so that each goes on to the traced way at once.
[[gnu::cold, gnu::noinline]] int out_byte_otherwise(lumarca_board* board, unsigned port, unsigned value)
{
    return access_traced<BoardAccess::byte_write, TraceKind::out_byte>(
        board, port, value, value <= 0xFF, nullptr, [board, value](auto& device, auto port16) {
            note_byte_write<decltype(port16)::value>(board, static_cast<std::uint8_t>(value));
            device.out_byte(port16, static_cast<std::uint8_t>(value));
            return static_cast<std::uint16_t>(value);
        });
}
[[gnu::cold, gnu::noinline]] int out_word_otherwise(lumarca_board* board, unsigned port, unsigned value)
{
    return access_traced<BoardAccess::word_write, TraceKind::out_word>(
        board, port, value, value <= 0xFFFF, nullptr, [board, value](auto& device, auto port16) {
            note_word_write<decltype(port16)::value>(board, static_cast<std::uint16_t>(value));
            device.out_word(port16, static_cast<std::uint16_t>(value));
            return static_cast<std::uint16_t>(value);
        });
}
[[gnu::cold, gnu::noinline]] int in_byte_otherwise(lumarca_board* board, unsigned port, unsigned* value)
{
    return access_traced<BoardAccess::byte_read, TraceKind::in_byte>(
        board, port, 0, value != nullptr, value, [value](auto& device, auto port16) {
            *value = device.in_byte(port16);
            return static_cast<std::uint16_t>(*value);
        });
}

// A reader's request answered after an access the common way: reached by
// a jump, so that the common way keeps no frame for it.
[[gnu::cold, gnu::noinline]] int answer_readers(lumarca_board* board)
{
    board->device.answer_readers();
    return LUMARCA_OK;
}

// An access the common way: a board ready and untraced, a value that fits
// and a port with that access go straight to the device's code for that
// port; anything else the other way, which records the line or says why.
template <BoardAccess ACCESS, typename Access, typename Slowly>
[[gnu::always_inline]] inline int access_board(lumarca_board* board, unsigned port, bool value_fits, Access access,
                                               Slowly slowly)
{
    if (board != nullptr && use_of(board) == HandleUse::ready && value_fits) [[likely]] {
        if (at_board_port<ACCESS>(port, [&](auto port16) { access(board->device, port16); })) [[likely]] {
            // The request's word tested as it lies, a compare and a
            // branch: only whether to copy hangs on it, and the copy
            // reads it again.
            if (board->device.state->aside.copy_wanted != 0) [[unlikely]] {
                return answer_readers(board);
            }
            return LUMARCA_OK;
        }
    }
    return slowly();
}

// The memory of an open board, zeroed, with the frame's readers seeing
// every row as changed since generation 0.
OpenBoard* new_open_board()
{
    void* memory = std::calloc(1, sizeof(OpenBoard));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* open = new (memory) OpenBoard{};
    open->changes.generation = 1;
    for (std::uint64_t& changed : open->changes.row_changed) {
        changed = 1;
    }
    return open;
}

void free_open_board(OpenBoard* open)
{
    if (open != nullptr) {
        std::free(open->memory);
        open->~OpenBoard();
        std::free(open);
    }
}

// An open board taken from those the process holds, and its memory freed:
// its file is closed, and its lock goes with it.
void let_go(OpenBoard* open)
{
    {
        const ProcessHeld held;
        for (OpenBoard** link = &held_boards; *link != nullptr; link = &(*link)->next) {
            if (*link == open) {
                *link = open->next;
                break;
            }
        }
    }
    free_open_board(open);
}

// A new handle for an open board; never one that was closed.
int give_handle(OpenBoard* open, BoardState& state, lumarca_board** board)
{
    void* memory = std::malloc(sizeof(lumarca_board));
    if (memory == nullptr) {
        return LUMARCA_ERROR_UNUSABLE;
    }
    auto* handle = new (memory) lumarca_board;
    {
        const ProcessHeld held;
        handle->made_before = handles_made;
        handles_made = handle;
    }
    handle->open = open;
    handle->device.attach(state, 0);
    // The selection as the board was left, read once.
    open->changes.column = state.selected_x;
    open->changes.row = state.selected_y;
    handle->use = HandleUse::ready;
    *board = handle;
    return LUMARCA_OK;
}

long long now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Whether the board at path is one this process holds already.
bool held_here(const char* path)
{
    struct stat status {};
    if (stat(path, &status) != 0) {
        return false;
    }
    for (const OpenBoard* open = held_boards; open != nullptr; open = open->next) {
        if (open->device == status.st_dev && open->inode == status.st_ino) {
            return true;
        }
    }
    return false;
}

constexpr long long TRY_EVERY_MS = 10;

// Opens the board at path, trying again every few milliseconds while
// another program holds it, for at most wait_ms (below 0: for as long as
// it takes). The try and the board's entry among those held are one step
// under the process's mutex, so that a thread that finds the board busy
// knows whether this process has it.
int open_file_board(const char* path, long long wait_ms, lumarca_board** board)
{
    if (board == nullptr) {
        return refuse_here(LUMARCA_ERROR_NULL_POINTER, "no place for the board's handle");
    }
    *board = nullptr;
    OpenBoard* open = new_open_board();
    if (open == nullptr) {
        say(thread_detail, "no memory for a board");
        return LUMARCA_ERROR_UNUSABLE;
    }
    if (!(path == nullptr ? default_board_place(open->place) : named_board_place(path, open->place))) {
        say(thread_detail, "the board state file's path is too long");
        free_open_board(open);
        return LUMARCA_ERROR_FILE;
    }
    const char* place = open->place.path;
    const long long deadline = now_ms() + wait_ms;
    const BoardOpening opening{.use = BoardUse::draw, .create_missing = true, .wait_turn = false};
    for (;;) {
        BoardResult opened = BoardResult::refused;
        bool ours = false;
        {
            const ProcessHeld held;
            opened = open_board_file(open->place, opening, open->file);
            struct stat status {};
            if (opened == BoardResult::done && fstat(open->file.descriptor(), &status) == 0) {
                open->device = status.st_dev;
                open->inode = status.st_ino;
                open->next = held_boards;
                held_boards = open;
            } else if (opened == BoardResult::done) {
                opened = refuse(place, "cannot look at board state file", errno);
            } else if (opened == BoardResult::busy) {
                ours = held_here(place);
            }
        }
        if (opened == BoardResult::done) {
            const int given = give_handle(open, *open->file.state(), board);
            if (given != LUMARCA_OK) {
                say(thread_detail, "no memory for a board");
                let_go(open);
            }
            return given;
        }
        const long long left = deadline - now_ms();
        if (opened == BoardResult::refused || ours || (wait_ms >= 0 && left <= 0)) {
            // A refusal the system gave (a missing folder, a file that
            // cannot be read) is the file's; one of the board's own (a
            // file that is no board) is the board's.
            const int code = opened != BoardResult::refused ? LUMARCA_ERROR_BUSY
                             : board_refusal_error() != 0   ? LUMARCA_ERROR_FILE
                                                            : LUMARCA_ERROR_UNUSABLE;
            if (opened == BoardResult::refused) {
                say(thread_detail, "%s", board_refusal());
            } else {
                say(thread_detail,
                    ours ? "%s: this program holds the board already" : "%s: another program holds the board",
                    place);
            }
            free_open_board(open);
            return code;
        }
        const long long pause_ms = wait_ms < 0 || left > TRY_EVERY_MS ? TRY_EVERY_MS : left;
        const timespec pause{0, static_cast<long>(pause_ms * 1'000'000)};
        nanosleep(&pause, nullptr);
    }
}

// The frame's memory is read while another thread may write it, on
// purpose: each byte comes as some access left it, and the counts read
// before say what the copy holds at least. The thread sanitizer is told
// to pass over these reads, and these alone.
class ReadBeside {
public:
#if defined(__SANITIZE_THREAD__)
    ReadBeside() { __tsan_ignore_thread_begin(); }
    ~ReadBeside() { __tsan_ignore_thread_end(); }
#else
    ReadBeside() {}
    ~ReadBeside() {}
#endif
    ReadBeside(const ReadBeside&) = delete;
    ReadBeside& operator=(const ReadBeside&) = delete;
};

// The count, as the access that made it stored it: the frame's stores
// that came before it are seen with it (x86 keeps stores in order).
std::uint64_t count_of(const std::uint64_t& count) { return __atomic_load_n(&count, __ATOMIC_ACQUIRE); }

// What tells one moment between two accesses from another: the access
// armed, the counts, and the sequences begun and ended.
struct BoardMoment {
    std::uint64_t armed;
    std::uint64_t byte_writes;
    std::uint64_t word_writes;
    std::uint64_t byte_reads;
    std::uint64_t sequences_begun;
    std::uint64_t sequences_ended;
    bool operator==(const BoardMoment&) const = default;
};

BoardMoment moment_of(const BoardState& state)
{
    return {.armed = count_of(state.journal.access_armed),
            .byte_writes = count_of(state.byte_writes),
            .word_writes = count_of(state.word_writes),
            .byte_reads = count_of(state.byte_reads),
            .sequences_begun = count_of(state.journal.sequences_begun),
            .sequences_ended = count_of(state.journal.sequences_ended)};
}

// An access armed and not yet counted, or a sequence begun and not ended.
bool changing_at(const BoardMoment& moment)
{
    if (moment.sequences_begun != moment.sequences_ended) {
        return true;
    }
    if (moment.armed == 0) {
        return false;
    }
    const bool word = (moment.armed >> ARMED_KIND_SHIFT & 1) != 0;
    const std::uint64_t count = word ? moment.word_writes : moment.byte_writes;
    return moment.armed >> ARMED_COUNT_SHIFT == (count & ARMED_COUNT_MASK);
}

// Calls copy on the board as it was at one moment between two accesses,
// though another thread makes them: the board held, so that the next
// access waits (its handle's byte, which every access tests already, says
// so), and copied again while an access that was under way when it was
// held changed it meanwhile. An access under way ends within a time slice
// of its thread; a board that still changes after MOMENT_TRIES tries is
// written by another program behind the library's back (a file others may
// write), and is copied as it is.
constexpr int MOMENT_TRIES = 10'000;
template <typename Copy>
void copy_at_one_moment(const lumarca_board& board, Copy copy)
{
    auto* use = reinterpret_cast<unsigned char*>(&const_cast<lumarca_board&>(board).use);
    __atomic_fetch_or(use, HANDLE_HELD, __ATOMIC_ACQ_REL);
    const BoardState& state = *board.device.state;
    const ReadBeside beside;
    for (int tries = 1;; ++tries) {
        const BoardMoment before = moment_of(state);
        if (changing_at(before) && tries < MOMENT_TRIES) {
            sched_yield();
            continue;
        }
        copy(state);
        // The copy's loads before the second look, for the compiler; the
        // processor keeps loads in order (x86).
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        if (moment_of(state) == before || tries >= MOMENT_TRIES) {
            break;
        }
    }
    __atomic_fetch_and(use, static_cast<unsigned char>(~HANDLE_HELD), __ATOMIC_RELEASE);
}

// The rows changed since generation since, as ranges in order, at most
// room of them: where there are more, the last one given reaches to the
// last row changed.
void changed_ranges(const lumarca_board& board, unsigned long long since, lumarca_rows* ranges, unsigned room,
                    unsigned& count)
{
    const FrameChanges& changes = board.open->changes;
    count = 0;
    ranges[0] = {0, 0};
    for (unsigned y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        if (__atomic_load_n(&changes.row_changed[y], __ATOMIC_RELAXED) <= since) {
            continue;
        }
        if (count > 0 && (ranges[count - 1].end == y || count == room)) {
            ranges[count - 1].end = y + 1;
        } else {
            ranges[count++] = {y, y + 1};
        }
    }
}

unsigned frame_format_bytes(int format)
{
    switch (format) {
    case LUMARCA_FORMAT_RGB24:
        return 3;
    case LUMARCA_FORMAT_XRGB8888:
        return 4;
    case LUMARCA_FORMAT_RGB565:
        return 2;
    default:
        return 0;
    }
}

// One row of the frame in format, into to, a pixel at a time: each made
// from the four bytes from its own, read as one little-endian word (red
// lowest). The last pixel's word would reach past the row, and is made of
// its three bytes.
void convert_row_plainly(const unsigned char* bytes, int format, unsigned char* to, int from_pixel)
{
    constexpr int LAST = BOARD_FRAME_WIDTH - 1;
    const auto word_at = [bytes](int x) {
        std::uint32_t word = 0;
        if (x < LAST) {
            std::memcpy(&word, bytes + 3 * x, sizeof word);
        } else {
            word = bytes[3 * x] | bytes[3 * x + 1] << 8 | bytes[3 * x + 2] << 16;
        }
        return word;
    };
    for (int x = from_pixel; x < BOARD_FRAME_WIDTH; ++x) {
        const std::uint32_t word = word_at(x);
        if (format == LUMARCA_FORMAT_XRGB8888) {
            // Red, green, blue and the next pixel's red, reversed: 0xRRGGBBnn.
            const std::uint32_t pixel = __builtin_bswap32(word) >> 8;
            std::memcpy(to + 4 * x, &pixel, sizeof pixel);
        } else {
            const auto pixel =
                static_cast<std::uint16_t>((word & 0xF8) << 8 | (word >> 5 & 0x7E0) | (word >> 19 & 0x1F));
            std::memcpy(to + 2 * x, &pixel, sizeof pixel);
        }
    }
}

// Eight 16-bit pixels of RGB565 from their red and green (red high) and
// their blue.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i rgb565_of(__m128i red_green, __m128i blue)
{
    const __m128i red = _mm_and_si128(red_green, _mm_set1_epi16(static_cast<short>(0xF800)));
    const __m128i green = _mm_slli_epi16(_mm_and_si128(red_green, _mm_set1_epi16(0xFC)), 3);
    return _mm_or_si128(_mm_or_si128(red, green), _mm_srli_epi16(blue, 3));
}

// The same with SSSE3's byte shuffle, 4 pixels of XRGB8888 a shuffle of 12
// bytes, 8 of RGB565 from four shuffles of 24: the speed of a copy. The last 4 pixels of XRGB8888, whose 16 bytes would
// reach past the row, are made plainly.
[[gnu::target("ssse3")]] void convert_row_shuffled(const unsigned char* bytes, int format, unsigned char* to)
{
    constexpr char Z = -128;  // a byte the shuffle makes 0
    if (format == LUMARCA_FORMAT_XRGB8888) {
        const __m128i order = _mm_setr_epi8(2, 1, 0, Z, 5, 4, 3, Z, 8, 7, 6, Z, 11, 10, 9, Z);
        constexpr int BLOCKS = BOARD_FRAME_WIDTH / 4 - 1;
        for (int block = 0; block < BLOCKS; ++block) {
            const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 12 * block));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * block), _mm_shuffle_epi8(rgb, order));
        }
        convert_row_plainly(bytes, format, to, 4 * BLOCKS);
        return;
    }
    // Of 8 pixels' 24 bytes, the first 16 hold pixels 0 to 4 whole, the
    // last 16 (from byte 8) pixels 5 to 7: each pixel's red and green into
    // its 16-bit lane (red high), and its blue, from both.
    const __m128i red_green_first = _mm_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, 13, 12, Z, Z, Z, Z, Z, Z);
    const __m128i red_green_last = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 8, 7, 11, 10, 14, 13);
    const __m128i blue_first = _mm_setr_epi8(2, Z, 5, Z, 8, Z, 11, Z, 14, Z, Z, Z, Z, Z, Z, Z);
    const __m128i blue_last = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 9, Z, 12, Z, 15, Z);
    for (int block = 0; block < BOARD_FRAME_WIDTH / 8; ++block) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 24 * block));
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 24 * block + 8));
        const __m128i red_green =
            _mm_or_si128(_mm_shuffle_epi8(first, red_green_first), _mm_shuffle_epi8(last, red_green_last));
        const __m128i blue = _mm_or_si128(_mm_shuffle_epi8(first, blue_first), _mm_shuffle_epi8(last, blue_last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * block), rgb565_of(red_green, blue));
    }
}

// The 16 bytes at bytes in the low half, those 24 on in the high one.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i halves_at(const unsigned char* bytes)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 24));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// RGB565 by AVX2, 16 pixels a round: two rounds of the SSSE3 way, one in
// each 128-bit half (AVX2's shuffle keeps to its halves).
[[gnu::target("avx2")]] void convert_row_rgb565_wide(const unsigned char* bytes, unsigned char* to)
{
    constexpr char Z = -128;
    const __m256i red_green_first =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, 13, 12, Z, Z, Z, Z, Z, Z));
    const __m256i red_green_last =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 8, 7, 11, 10, 14, 13));
    const __m256i blue_first =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(2, Z, 5, Z, 8, Z, 11, Z, 14, Z, Z, Z, Z, Z, Z, Z));
    const __m256i blue_last =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 9, Z, 12, Z, 15, Z));
    for (int block = 0; block < BOARD_FRAME_WIDTH / 16; ++block) {
        const __m256i first = halves_at(bytes + 48 * block);
        const __m256i last = halves_at(bytes + 48 * block + 8);
        const __m256i red_green =
            _mm256_or_si256(_mm256_shuffle_epi8(first, red_green_first), _mm256_shuffle_epi8(last, red_green_last));
        const __m256i blue =
            _mm256_or_si256(_mm256_shuffle_epi8(first, blue_first), _mm256_shuffle_epi8(last, blue_last));
        const __m256i red = _mm256_and_si256(red_green, _mm256_set1_epi16(static_cast<short>(0xF800)));
        const __m256i green = _mm256_slli_epi16(_mm256_and_si256(red_green, _mm256_set1_epi16(0xFC)), 3);
        const __m256i pixels = _mm256_or_si256(_mm256_or_si256(red, green), _mm256_srli_epi16(blue, 3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32 * block), pixels);
    }
}

// The byte shuffles the processor has, asked once: SSSE3 (nearly every
// x86-64 since 2006), AVX2 (since 2013). Threads that ask at once each
// find the same.
enum class Shuffles : int { not_asked, none, ssse3, avx2 };
Shuffles shuffles_known = Shuffles::not_asked;
Shuffles shuffles()
{
    Shuffles known = __atomic_load_n(&shuffles_known, __ATOMIC_RELAXED);
    if (known == Shuffles::not_asked) {
        __builtin_cpu_init();
        known = __builtin_cpu_supports("avx2")    ? Shuffles::avx2
                : __builtin_cpu_supports("ssse3") ? Shuffles::ssse3
                                                  : Shuffles::none;
        __atomic_store_n(&shuffles_known, known, __ATOMIC_RELAXED);
    }
    return known;
}

// One row of the frame in format, into to.
void convert_row(const Intensity (*row)[3], int format, unsigned char* to)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    const Shuffles has = format == LUMARCA_FORMAT_RGB24 ? Shuffles::none : shuffles();
    if (format == LUMARCA_FORMAT_RGB24) {
        std::memcpy(to, bytes, sizeof(Intensity[BOARD_FRAME_WIDTH][3]));
    } else if (has == Shuffles::avx2 && format == LUMARCA_FORMAT_RGB565) {
        convert_row_rgb565_wide(bytes, to);
    } else if (has != Shuffles::none) {
        convert_row_shuffled(bytes, format, to);
    } else {
        convert_row_plainly(bytes, format, to, 0);
    }
}

// Rows first to end - 1 in format, each pitch bytes after the last.
int read_rows(const lumarca_board* board, int format, unsigned first, unsigned end, void* pixels, unsigned pitch)
{
    if (const int error = board_error(board)) {
        return error;
    }
    const unsigned bytes = frame_format_bytes(format);
    if (bytes == 0) {
        return refuse_here(LUMARCA_ERROR_VALUE, "no pixel format %d", format);
    }
    if (pitch < bytes * BOARD_FRAME_WIDTH) {
        return refuse_here(
            LUMARCA_ERROR_VALUE, "a pitch of %u bytes, less than a row's %u", pitch, bytes * BOARD_FRAME_WIDTH);
    }
    if (first > end || end > BOARD_FRAME_HEIGHT) {
        return refuse_here(LUMARCA_ERROR_VALUE, "rows %u to %u of a frame of 400", first, end);
    }
    if (pixels == nullptr) {
        return refuse_here(LUMARCA_ERROR_NULL_POINTER, "no place for the frame");
    }
    const BoardState& state = *board->device.state;
    const ReadBeside beside;
    auto* to = static_cast<unsigned char*>(pixels);
    for (unsigned y = first; y < end; ++y) {
        convert_row(state.frame[y], format, to + std::size_t{pitch} * (y - first));
    }
    return LUMARCA_OK;
}

// A saved state, every number little-endian whatever the host's: a
// header of 16 bytes (SAVED_STATE_MAGIC, the format's version, the whole
// size), then the board's settings at the offsets below, then the frame,
// row 0 first, red, green and blue a pixel. A state saved by one version
// of the format loads in every later library that knows that version.
constexpr char SAVED_STATE_MAGIC[8] = {'L', 'U', 'M', 'S', 'T', 'A', 'T', 'E'};
constexpr std::uint32_t SAVED_STATE_VERSION = 1;
constexpr std::size_t SAVED_HEADER_SIZE = 16;
constexpr std::size_t SAVED_REGISTERS = 16;
constexpr std::size_t SAVED_REGISTER_INDEX = SAVED_REGISTERS + BOARD_REGISTER_COUNT;
constexpr std::size_t SAVED_MODE = SAVED_REGISTER_INDEX + 1;
constexpr std::size_t SAVED_TEXT_DISPLAY = SAVED_MODE + 1;
constexpr std::size_t SAVED_GRAPHICS_DISPLAY = SAVED_TEXT_DISPLAY + 1;
constexpr std::size_t SAVED_COLUMN = SAVED_GRAPHICS_DISPLAY + 1;
constexpr std::size_t SAVED_ROW = SAVED_COLUMN + 2;
constexpr std::size_t SAVED_BYTE_WRITES = SAVED_ROW + 2;
constexpr std::size_t SAVED_WORD_WRITES = SAVED_BYTE_WRITES + 8;
constexpr std::size_t SAVED_BYTE_READS = SAVED_WORD_WRITES + 8;
constexpr std::size_t SAVED_FRAME = SAVED_BYTE_READS + 8;
constexpr std::size_t SAVED_FRAME_SIZE = sizeof(Intensity[BOARD_FRAME_HEIGHT][BOARD_FRAME_WIDTH][3]);
constexpr std::size_t SAVED_STATE_SIZE = SAVED_FRAME + SAVED_FRAME_SIZE;
static_assert(SAVED_STATE_SIZE == 768'080, "a saved state of format 1 is this size, on every host");

void put_little(unsigned char* to, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i) {
        to[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t little_at(const unsigned char* from, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value |= std::uint64_t{from[i]} << (8 * i);
    }
    return value;
}

// The board's settings, in the saved state's order.
void save_settings(const BoardSettings& settings, unsigned char* to)
{
    std::memcpy(to + SAVED_REGISTERS, settings.registers, BOARD_REGISTER_COUNT);
    to[SAVED_REGISTER_INDEX] = settings.register_index;
    to[SAVED_MODE] = settings.mode;
    to[SAVED_TEXT_DISPLAY] = settings.text_display_on;
    to[SAVED_GRAPHICS_DISPLAY] = settings.graphics_display_on;
    put_little(to + SAVED_COLUMN, settings.selected_x, 2);
    put_little(to + SAVED_ROW, settings.selected_y, 2);
    put_little(to + SAVED_BYTE_WRITES, settings.byte_writes, 8);
    put_little(to + SAVED_WORD_WRITES, settings.word_writes, 8);
    put_little(to + SAVED_BYTE_READS, settings.byte_reads, 8);
}

// The settings of a saved state, each byte of the host's read once.
BoardSettings restored_settings(const unsigned char* from)
{
    BoardSettings settings{};
    std::memcpy(settings.registers, from + SAVED_REGISTERS, BOARD_REGISTER_COUNT);
    settings.register_index = from[SAVED_REGISTER_INDEX];
    settings.mode = from[SAVED_MODE];
    settings.text_display_on = from[SAVED_TEXT_DISPLAY];
    settings.graphics_display_on = from[SAVED_GRAPHICS_DISPLAY];
    settings.selected_x = static_cast<std::uint16_t>(little_at(from + SAVED_COLUMN, 2));
    settings.selected_y = static_cast<std::uint16_t>(little_at(from + SAVED_ROW, 2));
    settings.byte_writes = little_at(from + SAVED_BYTE_WRITES, 8);
    settings.word_writes = little_at(from + SAVED_WORD_WRITES, 8);
    settings.byte_reads = little_at(from + SAVED_BYTE_READS, 8);
    return settings;
}

// The status as its first version had it, to its last field: the least
// a host built with any header gives room for.
constexpr std::size_t FIRST_STATUS_SIZE = offsetof(lumarca_status, byte_reads) + sizeof(unsigned long long);

BiosCall bios_call_of(unsigned function, bool& known)
{
    known = true;
    switch (function) {
    case 0x0C:
        return BiosCall::start_text_display;
    case 0x0D:
        return BiosCall::stop_text_display;
    case 0x40:
        return BiosCall::start_graphics_display;
    case 0x41:
        return BiosCall::stop_graphics_display;
    default:
        known = false;
        return BiosCall::start_text_display;
    }
}

}  // namespace

extern "C" {

int lumarca_open(const char* path, lumarca_board** board) { return open_file_board(path, -1, board); }

int lumarca_open_wait(const char* path, int milliseconds, lumarca_board** board)
{
    if (milliseconds < 0) {
        say(thread_detail, "a wait of %d milliseconds", milliseconds);
        if (board != nullptr) {
            *board = nullptr;
        }
        return LUMARCA_ERROR_VALUE;
    }
    return open_file_board(path, milliseconds, board);
}

int lumarca_open_memory(lumarca_board** board)
{
    if (board == nullptr) {
        return refuse_here(LUMARCA_ERROR_NULL_POINTER, "no place for the board's handle");
    }
    *board = nullptr;
    OpenBoard* open = new_open_board();
    auto* state = static_cast<BoardState*>(open != nullptr ? std::malloc(sizeof(BoardState)) : nullptr);
    if (state == nullptr) {
        free_open_board(open);
        say(thread_detail, "no memory for a board");
        return LUMARCA_ERROR_UNUSABLE;
    }
    power_on(*state);
    open->memory = state;
    const int given = give_handle(open, *state, board);
    if (given != LUMARCA_OK) {
        say(thread_detail, "no memory for a board");
        free_open_board(open);
    }
    return given;
}

void lumarca_close(lumarca_board* board)
{
    if (!board_open(board)) {
        return;
    }
    static_cast<void>(end_trace(board));
    OpenBoard* open = board->open;
    board->use = HandleUse::closed;
    board->device.state = nullptr;
    board->open = nullptr;
    let_go(open);
}

int lumarca_out_byte(lumarca_board* board, unsigned port, unsigned value)
{
    return access_board<BoardAccess::byte_write>(
        board,
        port,
        value <= 0xFF,
        [&](auto& device, auto port16) {
            note_byte_write<decltype(port16)::value>(board, static_cast<std::uint8_t>(value));
            device.out_byte(port16, static_cast<std::uint8_t>(value));
        },
        [&] { return out_byte_otherwise(board, port, value); });
}

int lumarca_out_word(lumarca_board* board, unsigned port, unsigned value)
{
    return access_board<BoardAccess::word_write>(
        board,
        port,
        value <= 0xFFFF,
        [&](auto& device, auto port16) {
            note_word_write<decltype(port16)::value>(board, static_cast<std::uint16_t>(value));
            device.out_word(port16, static_cast<std::uint16_t>(value));
        },
        [&] { return out_word_otherwise(board, port, value); });
}

int lumarca_in_byte(lumarca_board* board, unsigned port, unsigned* value)
{
    return access_board<BoardAccess::byte_read>(
        board,
        port,
        value != nullptr,
        [&](auto& device, auto port16) { *value = device.in_byte(port16); },
        [&] { return in_byte_otherwise(board, port, value); });
}

int lumarca_crt_bios(lumarca_board* board, unsigned function)
{
    if (const int error = board_error(board)) {
        return error;
    }
    bool known = false;
    const BiosCall call = bios_call_of(function, known);
    if (!known) {
        return refuse_call(board, LUMARCA_ERROR_VALUE, "the CRT BIOS has no function %02Xh", function);
    }
    waited_while_held(board);
    if (use_of(board) == HandleUse::traced) {
        if (const int error = make_line_room(board)) {
            return error;
        }
    }
    // Whether it changes a display, from the display's flag read once.
    BoardState& state = *board->device.state;
    const bool text = call == BiosCall::start_text_display || call == BiosCall::stop_text_display;
    const std::uint8_t shown = call == BiosCall::start_text_display || call == BiosCall::start_graphics_display;
    const std::uint8_t was = text ? state.text_display_on : state.graphics_display_on;
    SimulatedCrtBios bios(state);
    make_bios_call(bios, call);
    if (was != shown) {
        note_change(board->open->changes, -1);
    }
    if (PortTrace* trace = board->open->trace) {
        trace->end = format_trace_line({.kind = TraceKind::bios, .call = call}, trace->end);
    }
    return LUMARCA_OK;
}

int lumarca_reset(lumarca_board* board, int kind)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (kind != LUMARCA_POWER_ON && kind != LUMARCA_BUS_RESET) {
        return refuse_call(board, LUMARCA_ERROR_VALUE, "no reset %d (LUMARCA_POWER_ON or LUMARCA_BUS_RESET)", kind);
    }
    if (use_of(board) == HandleUse::traced) {
        if (const int error = make_line_room(board)) {
            return error;
        }
    }
    const BoardReset reset = kind == LUMARCA_POWER_ON ? BoardReset::power_on : BoardReset::bus;
    BoardState& state = *board->device.state;
    // What it changes for the frame's readers, found before: a power-on
    // blackens every row that is not black; either shows the displays.
    const bool displays_changed = state.text_display_on != 1 || state.graphics_display_on != 1;
    RowsChanged rows{};
    if (reset == BoardReset::power_on) {
        rows = rows_changed_by(state, nullptr);
    }
    reset_board(state, reset);
    tell_frame_replaced(board->open->changes, rows, displays_changed, 0, 0);
    if (PortTrace* trace = board->open->trace) {
        trace->end = format_trace_line({.kind = TraceKind::reset, .reset = reset}, trace->end);
    }
    return LUMARCA_OK;
}

int lumarca_port_info(unsigned port, unsigned* widths)
{
    if (widths == nullptr) {
        return refuse_here(LUMARCA_ERROR_NULL_POINTER, "no place for the widths of port %04Xh", port);
    }
    const auto bit = [port](BoardAccess access, unsigned width) { return board_takes(port, access) ? width : 0u; };
    *widths = bit(BoardAccess::byte_write, LUMARCA_WRITE_BYTE) | bit(BoardAccess::word_write, LUMARCA_WRITE_WORD) |
              bit(BoardAccess::byte_read, LUMARCA_READ_BYTE);
    return *widths != 0 ? LUMARCA_OK : refuse_here(LUMARCA_ERROR_PORT, "the board has no port %04Xh", port);
}

int lumarca_read_frame(const lumarca_board* board, unsigned char* rgb)
{
    return lumarca_read_frame_as(board, LUMARCA_FORMAT_RGB24, BOARD_FRAME_WIDTH * 3, rgb);
}

int lumarca_read_frame_as(const lumarca_board* board, int format, unsigned pitch, void* pixels)
{
    return read_rows(board, format, 0, BOARD_FRAME_HEIGHT, pixels, pitch);
}

int lumarca_read_rows_as(const lumarca_board* board, int format, unsigned first, unsigned end, void* pixels,
                         unsigned pitch)
{
    return read_rows(board, format, first, end, pixels, pitch);
}

unsigned long long lumarca_frame_generation(const lumarca_board* board)
{
    if (!board_open(board)) {
        return 0;
    }
    return __atomic_load_n(&board->open->changes.generation, __ATOMIC_ACQUIRE);
}

int lumarca_changed_rows(const lumarca_board* board, unsigned long long since, unsigned* first, unsigned* end)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (first == nullptr || end == nullptr) {
        return refuse_here(LUMARCA_ERROR_NULL_POINTER, "no place for the rows changed");
    }
    lumarca_rows span{};
    unsigned count = 0;
    changed_ranges(*board, since, &span, 1, count);
    *first = span.first;
    *end = span.end;
    return LUMARCA_OK;
}

int lumarca_changed_row_ranges(const lumarca_board* board, unsigned long long since, struct lumarca_rows* ranges,
                               unsigned room, unsigned* count)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (ranges == nullptr || count == nullptr) {
        return refuse_here(LUMARCA_ERROR_NULL_POINTER, "no place for the rows changed");
    }
    if (room == 0) {
        return refuse_here(LUMARCA_ERROR_VALUE, "no room for a range of rows");
    }
    changed_ranges(*board, since, ranges, room, *count);
    return LUMARCA_OK;
}

int lumarca_get_status(const lumarca_board* board, struct lumarca_status* status)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (status == nullptr) {
        return refuse_here(LUMARCA_ERROR_NULL_POINTER, "no place for the status");
    }
    BoardSettings settings{};
    copy_at_one_moment(*board, [&](const BoardState& state) { copy_settings(settings, state); });
    *status = {};
    status->mode = settings.mode;
    status->text_display = settings.text_display_on != 0 ? 1 : 0;
    status->graphics_display = settings.graphics_display_on != 0 ? 1 : 0;
    std::memcpy(status->registers, settings.registers, sizeof status->registers);
    status->register_index = settings.register_index;
    status->column = settings.selected_x;
    status->row = settings.selected_y;
    status->byte_writes = settings.byte_writes;
    status->word_writes = settings.word_writes;
    status->byte_reads = settings.byte_reads;
    return LUMARCA_OK;
}

int lumarca_get_status_sized(const lumarca_board* board, struct lumarca_status* status, size_t size)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (status == nullptr) {
        return refuse_here(LUMARCA_ERROR_NULL_POINTER, "no place for the status");
    }
    if (size < FIRST_STATUS_SIZE) {
        return refuse_here(LUMARCA_ERROR_VALUE,
                           "a status of %zu bytes, less than the first one's %zu",
                           size,
                           static_cast<std::size_t>(FIRST_STATUS_SIZE));
    }
    lumarca_status whole{};
    static_cast<void>(lumarca_get_status(board, &whole));
    // A host built with a later header: the fields this library knows
    // not read 0.
    const std::size_t known = size < sizeof whole ? size : sizeof whole;
    std::memcpy(status, &whole, known);
    std::memset(reinterpret_cast<unsigned char*>(status) + known, 0, size - known);
    return LUMARCA_OK;
}

size_t lumarca_state_size(void) { return SAVED_STATE_SIZE; }

int lumarca_save_state(const lumarca_board* board, void* bytes, size_t size)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (bytes == nullptr) {
        return refuse_here(LUMARCA_ERROR_NULL_POINTER, "no place for the state");
    }
    if (size < SAVED_STATE_SIZE) {
        return refuse_here(LUMARCA_ERROR_VALUE, "a state takes %zu bytes, not %zu", SAVED_STATE_SIZE, size);
    }
    auto* to = static_cast<unsigned char*>(bytes);
    std::memcpy(to, SAVED_STATE_MAGIC, sizeof SAVED_STATE_MAGIC);
    put_little(to + 8, SAVED_STATE_VERSION, 4);
    put_little(to + 12, SAVED_STATE_SIZE, 4);
    BoardSettings settings{};
    copy_at_one_moment(*board, [&](const BoardState& state) {
        copy_settings(settings, state);
        std::memcpy(to + SAVED_FRAME, state.frame, SAVED_FRAME_SIZE);
    });
    // A display is shown where its flag is not 0, as the frame's readers
    // take it: a flag another program wrote out of range is saved as what
    // it means, so that every state saved restores.
    settings.text_display_on = settings.text_display_on != 0 ? 1 : 0;
    settings.graphics_display_on = settings.graphics_display_on != 0 ? 1 : 0;
    save_settings(settings, to);
    return LUMARCA_OK;
}

int lumarca_restore_state(lumarca_board* board, const void* bytes, size_t size)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (bytes == nullptr) {
        return refuse_call(board, LUMARCA_ERROR_NULL_POINTER, "no state to restore");
    }
    const auto* from = static_cast<const unsigned char*>(bytes);
    if (size < SAVED_HEADER_SIZE || std::memcmp(from, SAVED_STATE_MAGIC, sizeof SAVED_STATE_MAGIC) != 0) {
        return refuse_call(board, LUMARCA_ERROR_VALUE, "not a saved board state");
    }
    const auto version = static_cast<std::uint32_t>(little_at(from + 8, 4));
    const auto saved_size = static_cast<std::uint32_t>(little_at(from + 12, 4));
    if (version != SAVED_STATE_VERSION || saved_size != SAVED_STATE_SIZE) {
        return refuse_call(board,
                           LUMARCA_ERROR_VALUE,
                           "a saved board state of version %u (%u bytes), not %u (%zu bytes)",
                           version,
                           saved_size,
                           SAVED_STATE_VERSION,
                           SAVED_STATE_SIZE);
    }
    if (size != SAVED_STATE_SIZE) {
        return refuse_call(
            board, LUMARCA_ERROR_VALUE, "a saved board state of %zu bytes, not %zu", size, SAVED_STATE_SIZE);
    }
    // Each setting within its range before any is taken: each display is
    // shown (1) or stopped (0); every other field takes all its bytes can
    // hold (a mode, a register index or a selection the board ignores is
    // still what was written).
    const BoardSettings settings = restored_settings(from);
    const struct {
        const char* name;
        unsigned value;
    } displays[] = {{"text display", settings.text_display_on}, {"graphics display", settings.graphics_display_on}};
    for (const auto& display : displays) {
        if (display.value > 1) {
            return refuse_call(board,
                               LUMARCA_ERROR_VALUE,
                               "a saved board state whose %s is %u, not 0 or 1",
                               display.name,
                               display.value);
        }
    }
    // As a sequence of the journal: a host killed while it restores leaves
    // the board as it was before.
    BoardState& state = *board->device.state;
    const bool displays_changed =
        state.text_display_on != settings.text_display_on || state.graphics_display_on != settings.graphics_display_on;
    const RowsChanged rows = rows_changed_by(state, from + SAVED_FRAME);
    SavedRows saved = begin_journaled_sequence(state);
    for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        save_row(state, saved, y);
    }
    order_board_stores(state);
    copy_settings(state, settings);
    std::memcpy(state.frame, from + SAVED_FRAME, SAVED_FRAME_SIZE);
    end_journaled_sequence(state);
    answer_board_readers(state);
    tell_frame_replaced(board->open->changes, rows, displays_changed, settings.selected_x, settings.selected_y);
    return LUMARCA_OK;
}

int lumarca_trace(lumarca_board* board, const char* path)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (path == nullptr) {
        return end_trace(board);
    }
    // The next trace opened before the first ends, so that a trace that
    // cannot be opened leaves the first recording.
    PortTrace* next = new_host_trace(path);
    if (next == nullptr) {
        return refuse_call(board, LUMARCA_ERROR_UNUSABLE, "no memory for a trace");
    }
    const OpenBoard& open = *board->open;
    const bool in_file = open.memory == nullptr;
    if (open_port_trace(*next, next->path, in_file ? open.place.path : "") != BoardResult::done) {
        refuse_call(board, LUMARCA_ERROR_FILE, "%s", board_refusal());
        free_host_trace(next);
        return LUMARCA_ERROR_FILE;
    }
    if (const int ended = end_trace(board)) {
        free_host_trace(next);
        return ended;
    }
    if (start_port_trace(*next, in_file ? open.file.descriptor() : -1) != BoardResult::done) {
        refuse_call(board, LUMARCA_ERROR_FILE, "%s", board_refusal());
        free_host_trace(next);
        return LUMARCA_ERROR_FILE;
    }
    board->open->trace = next;
    set_use(board, HandleUse::traced);
    return LUMARCA_OK;
}

int lumarca_trace_on_failure(lumarca_board* board, int policy)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (policy != LUMARCA_TRACE_REFUSE && policy != LUMARCA_TRACE_DROP) {
        return refuse_call(board, LUMARCA_ERROR_VALUE, "no policy %d for a trace that cannot be written", policy);
    }
    board->open->trace_policy = policy;
    return LUMARCA_OK;
}

const char* lumarca_error_text(int code)
{
    switch (code) {
    case LUMARCA_OK:
        return "done";
    case LUMARCA_ERROR_NO_BOARD:
        return "no board (a null handle)";
    case LUMARCA_ERROR_CLOSED:
        return "the board was closed";
    case LUMARCA_ERROR_PORT:
        return "the board has no such access at that port";
    case LUMARCA_ERROR_VALUE:
        return "a value out of range";
    case LUMARCA_ERROR_NULL_POINTER:
        return "a null pointer where one is needed";
    case LUMARCA_ERROR_UNUSABLE:
        return "not a board, or a board that cannot be used";
    case LUMARCA_ERROR_FILE:
        return "a file could not be opened, read or written";
    case LUMARCA_ERROR_BUSY:
        return "the board is held already";
    default:
        return "unknown code";
    }
}

const char* lumarca_error_detail(const lumarca_board* board)
{
    if (board == nullptr) {
        return thread_detail;
    }
    return board->open != nullptr ? board->open->detail : lumarca_error_text(LUMARCA_ERROR_CLOSED);
}

#define LUMARCA_TEXT(number) #number
#define LUMARCA_VERSION_TEXT(major, minor, patch) LUMARCA_TEXT(major) "." LUMARCA_TEXT(minor) "." LUMARCA_TEXT(patch)
const char* lumarca_version(void)
{
    return LUMARCA_VERSION_TEXT(LUMARCA_VERSION_MAJOR, LUMARCA_VERSION_MINOR, LUMARCA_VERSION_PATCH);
}

int lumarca_version_number(void) { return LUMARCA_VERSION; }

}  // extern "C"
