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

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
// their slow way (a closed board, a trace to write) when it is not ready.
enum class HandleUse : unsigned char { closed, ready, traced };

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

// What the frame's readers keep of their own: the frame as they last saw
// it, and for each row the generation that changed it.
struct FrameWatch {
    unsigned long long generation;
    std::uint64_t writes_seen[2];
    unsigned long long restores_seen;
    bool seen;
    unsigned long long row_generation[BOARD_FRAME_HEIGHT];
    Intensity rows[BOARD_FRAME_HEIGHT][BOARD_FRAME_WIDTH][3];
};

// What an open board holds, let go when it is closed.
struct OpenBoard {
    BoardPlace place;
    BoardFile file;
    BoardState* memory;  // of a board in memory, malloc's
    dev_t device;
    ino_t inode;
    OpenBoard* next;  // among the boards the process holds in files
    unsigned long long restores;
    PortTrace* trace;  // of a HostTrace, malloc's; null while untraced
    int trace_policy;
    char detail[DETAIL_SIZE];
    FrameWatch watch;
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

// Why this thread's last open failed.
thread_local char open_detail[DETAIL_SIZE];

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

// Read as an atomic: an access whose trace is dropped changes it while
// the frame's readers may look.
int board_error(const lumarca_board* board)
{
    if (board == nullptr) {
        return LUMARCA_ERROR_NO_BOARD;
    }
    return __atomic_load_n(&board->use, __ATOMIC_RELAXED) != HandleUse::closed ? LUMARCA_OK : LUMARCA_ERROR_CLOSED;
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
    __atomic_store_n(&board->use, HandleUse::ready, __ATOMIC_RELAXED);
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
    __atomic_store_n(&board->use, HandleUse::ready, __ATOMIC_RELAXED);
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
                                              Access access)
{
    int code = LUMARCA_OK;
    if (board != nullptr && board->use == HandleUse::traced && value_fits &&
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
    return access_error(board, port, ACCESS, value, value_fits);
}

// The accesses' other way, reached through a cold call so that the
// common way runs straight on (a call of the traced way from there cost
// an untraced access an instruction more). What the access needs is
// taken by value, so that each goes on to the traced way at once.
[[gnu::cold, gnu::noinline]] int out_byte_otherwise(lumarca_board* board, unsigned port, unsigned value)
{
    return access_traced<BoardAccess::byte_write, TraceKind::out_byte>(
        board, port, value, value <= 0xFF, [value](auto& device, auto port16) {
            device.out_byte(port16, static_cast<std::uint8_t>(value));
            return static_cast<std::uint16_t>(value);
        });
}
[[gnu::cold, gnu::noinline]] int out_word_otherwise(lumarca_board* board, unsigned port, unsigned value)
{
    return access_traced<BoardAccess::word_write, TraceKind::out_word>(
        board, port, value, value <= 0xFFFF, [value](auto& device, auto port16) {
            device.out_word(port16, static_cast<std::uint16_t>(value));
            return static_cast<std::uint16_t>(value);
        });
}
[[gnu::cold, gnu::noinline]] int in_byte_otherwise(lumarca_board* board, unsigned port, unsigned* value)
{
    return access_traced<BoardAccess::byte_read, TraceKind::in_byte>(
        board, port, 0, value != nullptr, [value](auto& device, auto port16) {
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
    if (board != nullptr && board->use == HandleUse::ready && value_fits) [[likely]] {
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
    open->watch.generation = 1;
    for (unsigned long long& generation : open->watch.row_generation) {
        generation = 1;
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
        return LUMARCA_ERROR_NULL_POINTER;
    }
    *board = nullptr;
    OpenBoard* open = new_open_board();
    if (open == nullptr) {
        say(open_detail, "no memory for a board");
        return LUMARCA_ERROR_UNUSABLE;
    }
    if (!(path == nullptr ? default_board_place(open->place) : named_board_place(path, open->place))) {
        say(open_detail, "the board state file's path is too long");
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
                say(open_detail, "no memory for a board");
                let_go(open);
            }
            return given;
        }
        const long long left = deadline - now_ms();
        if (opened == BoardResult::refused || ours || (wait_ms >= 0 && left <= 0)) {
            if (opened == BoardResult::refused) {
                say(open_detail, "%s", board_refusal());
            } else {
                say(open_detail,
                    ours ? "%s: this program holds the board already" : "%s: another program holds the board",
                    place);
            }
            free_open_board(open);
            return opened == BoardResult::refused ? LUMARCA_ERROR_UNUSABLE : LUMARCA_ERROR_BUSY;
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

// Brings the readers' copy up to the frame: nothing to do while no write
// was made since they last looked; else each row that differs from their
// copy is taken and given the next generation.
void watch_frame(const lumarca_board& board)
{
    OpenBoard& open = *board.open;
    FrameWatch& watch = open.watch;
    const BoardState& state = *board.device.state;
    const ReadBeside beside;
    const std::uint64_t writes[2] = {count_of(state.byte_writes), count_of(state.word_writes)};
    if (watch.seen && writes[0] == watch.writes_seen[0] && writes[1] == watch.writes_seen[1] &&
        open.restores == watch.restores_seen) {
        return;
    }
    watch.seen = true;
    watch.writes_seen[0] = writes[0];
    watch.writes_seen[1] = writes[1];
    watch.restores_seen = open.restores;
    bool changed = false;
    for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        if (std::memcmp(watch.rows[y], state.frame[y], sizeof watch.rows[y]) != 0) {
            std::memcpy(watch.rows[y], state.frame[y], sizeof watch.rows[y]);
            watch.row_generation[y] = watch.generation + 1;
            changed = true;
        }
    }
    watch.generation += changed ? 1 : 0;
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

// One row of the frame in format, into to.
void convert_row(const Intensity (*row)[3], int format, unsigned char* to)
{
    if (format == LUMARCA_FORMAT_RGB24) {
        std::memcpy(to, row, sizeof(Intensity[BOARD_FRAME_WIDTH][3]));
        return;
    }
    for (int x = 0; x < BOARD_FRAME_WIDTH; ++x) {
        const unsigned red = value_of(row[x][0]);
        const unsigned green = value_of(row[x][1]);
        const unsigned blue = value_of(row[x][2]);
        if (format == LUMARCA_FORMAT_XRGB8888) {
            const std::uint32_t pixel = red << 16 | green << 8 | blue;
            std::memcpy(to + 4 * x, &pixel, sizeof pixel);
        } else {
            const auto pixel = static_cast<std::uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
            std::memcpy(to + 2 * x, &pixel, sizeof pixel);
        }
    }
}

// A saved state: these 16 bytes, then the board from its registers to the
// end of its frame, as it lies in memory.
constexpr char SAVED_STATE_MAGIC[8] = {'L', 'U', 'M', 'S', 'T', 'A', 'T', 'E'};
constexpr std::uint32_t SAVED_STATE_VERSION = 1;
struct SavedStateHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
};
constexpr std::size_t SAVED_BOARD_START = offsetof(BoardState, registers);
constexpr std::size_t SAVED_BOARD_SIZE = BOARD_SHOWN_SIZE - SAVED_BOARD_START;
constexpr std::size_t SAVED_STATE_SIZE = sizeof(SavedStateHeader) + SAVED_BOARD_SIZE;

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
        say(open_detail, "a wait of %d milliseconds", milliseconds);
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
        return LUMARCA_ERROR_NULL_POINTER;
    }
    *board = nullptr;
    OpenBoard* open = new_open_board();
    auto* state = static_cast<BoardState*>(open != nullptr ? std::malloc(sizeof(BoardState)) : nullptr);
    if (state == nullptr) {
        free_open_board(open);
        say(open_detail, "no memory for a board");
        return LUMARCA_ERROR_UNUSABLE;
    }
    power_on(*state);
    open->memory = state;
    const int given = give_handle(open, *state, board);
    if (given != LUMARCA_OK) {
        free_open_board(open);
    }
    return given;
}

void lumarca_close(lumarca_board* board)
{
    if (board_error(board) != LUMARCA_OK) {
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
        [&](auto& device, auto port16) { device.out_byte(port16, static_cast<std::uint8_t>(value)); },
        [&] { return out_byte_otherwise(board, port, value); });
}

int lumarca_out_word(lumarca_board* board, unsigned port, unsigned value)
{
    return access_board<BoardAccess::word_write>(
        board,
        port,
        value <= 0xFFFF,
        [&](auto& device, auto port16) { device.out_word(port16, static_cast<std::uint16_t>(value)); },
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
    if (board->use == HandleUse::traced) {
        if (const int error = make_line_room(board)) {
            return error;
        }
    }
    SimulatedCrtBios bios(*board->device.state);
    make_bios_call(bios, call);
    if (PortTrace* trace = board->open->trace) {
        trace->end = format_trace_line({.kind = TraceKind::bios, .call = call}, trace->end);
    }
    return LUMARCA_OK;
}

int lumarca_port_info(unsigned port, unsigned* widths)
{
    if (widths == nullptr) {
        return LUMARCA_ERROR_NULL_POINTER;
    }
    const auto bit = [port](BoardAccess access, unsigned width) { return board_takes(port, access) ? width : 0u; };
    *widths = bit(BoardAccess::byte_write, LUMARCA_WRITE_BYTE) | bit(BoardAccess::word_write, LUMARCA_WRITE_WORD) |
              bit(BoardAccess::byte_read, LUMARCA_READ_BYTE);
    return *widths != 0 ? LUMARCA_OK : LUMARCA_ERROR_PORT;
}

int lumarca_read_frame(const lumarca_board* board, unsigned char* rgb)
{
    return lumarca_read_frame_as(board, LUMARCA_FORMAT_RGB24, BOARD_FRAME_WIDTH * 3, rgb);
}

int lumarca_read_frame_as(const lumarca_board* board, int format, unsigned pitch, void* pixels)
{
    if (const int error = board_error(board)) {
        return error;
    }
    const unsigned bytes = frame_format_bytes(format);
    if (bytes == 0 || pitch < bytes * BOARD_FRAME_WIDTH) {
        return LUMARCA_ERROR_VALUE;
    }
    if (pixels == nullptr) {
        return LUMARCA_ERROR_NULL_POINTER;
    }
    const BoardState& state = *board->device.state;
    const ReadBeside beside;
    for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        convert_row(state.frame[y], format, static_cast<unsigned char*>(pixels) + std::size_t{pitch} * y);
    }
    return LUMARCA_OK;
}

unsigned long long lumarca_frame_generation(const lumarca_board* board)
{
    if (board_error(board) != LUMARCA_OK) {
        return 0;
    }
    watch_frame(*board);
    return board->open->watch.generation;
}

int lumarca_changed_rows(const lumarca_board* board, unsigned long long since, unsigned* first, unsigned* end)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (first == nullptr || end == nullptr) {
        return LUMARCA_ERROR_NULL_POINTER;
    }
    watch_frame(*board);
    const FrameWatch& watch = board->open->watch;
    unsigned from = BOARD_FRAME_HEIGHT;
    unsigned to = 0;
    for (unsigned y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        if (watch.row_generation[y] > since) {
            from = y < from ? y : from;
            to = y + 1;
        }
    }
    *first = to != 0 ? from : 0;
    *end = to;
    return LUMARCA_OK;
}

int lumarca_get_status(const lumarca_board* board, struct lumarca_status* status)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (status == nullptr) {
        return refuse_call(board, LUMARCA_ERROR_NULL_POINTER, "no place for the status");
    }
    const BoardState& state = *board->device.state;
    *status = {};
    status->mode = state.mode;
    status->text_display = state.text_display_on;
    status->graphics_display = state.graphics_display_on;
    std::memcpy(status->registers, state.registers, sizeof status->registers);
    status->register_index = state.register_index;
    status->column = state.selected_x;
    status->row = state.selected_y;
    status->byte_writes = state.byte_writes;
    status->word_writes = state.word_writes;
    status->byte_reads = state.byte_reads;
    return LUMARCA_OK;
}

size_t lumarca_state_size(void) { return SAVED_STATE_SIZE; }

int lumarca_save_state(const lumarca_board* board, void* bytes, size_t size)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (bytes == nullptr) {
        return refuse_call(board, LUMARCA_ERROR_NULL_POINTER, "no place for the state");
    }
    if (size < SAVED_STATE_SIZE) {
        return refuse_call(board, LUMARCA_ERROR_VALUE, "a state takes %zu bytes, not %zu", SAVED_STATE_SIZE, size);
    }
    SavedStateHeader header{};
    std::memcpy(header.magic, SAVED_STATE_MAGIC, sizeof header.magic);
    header.version = SAVED_STATE_VERSION;
    header.size = static_cast<std::uint32_t>(SAVED_STATE_SIZE);
    std::memcpy(bytes, &header, sizeof header);
    std::memcpy(static_cast<unsigned char*>(bytes) + sizeof header,
                reinterpret_cast<const unsigned char*>(board->device.state) + SAVED_BOARD_START,
                SAVED_BOARD_SIZE);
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
    SavedStateHeader header{};
    if (size >= sizeof header) {
        std::memcpy(&header, bytes, sizeof header);
    }
    if (size < sizeof header || std::memcmp(header.magic, SAVED_STATE_MAGIC, sizeof header.magic) != 0) {
        return refuse_call(board, LUMARCA_ERROR_VALUE, "not a saved board state");
    }
    if (header.version != SAVED_STATE_VERSION || header.size != SAVED_STATE_SIZE) {
        return refuse_call(board,
                           LUMARCA_ERROR_VALUE,
                           "a saved board state of version %u (%u bytes), not %u (%zu bytes)",
                           header.version,
                           header.size,
                           SAVED_STATE_VERSION,
                           SAVED_STATE_SIZE);
    }
    if (size != SAVED_STATE_SIZE) {
        return refuse_call(
            board, LUMARCA_ERROR_VALUE, "a saved board state of %zu bytes, not %zu", size, SAVED_STATE_SIZE);
    }
    // As a sequence of the journal: a host killed while it restores leaves
    // the board as it was before.
    BoardState& state = *board->device.state;
    SavedRows saved = begin_journaled_sequence(state);
    for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        save_row(state, saved, y);
    }
    order_board_stores(state);
    std::memcpy(reinterpret_cast<unsigned char*>(&state) + SAVED_BOARD_START,
                static_cast<const unsigned char*>(bytes) + sizeof header,
                SAVED_BOARD_SIZE);
    end_journaled_sequence(state);
    answer_board_readers(state);
    ++board->open->restores;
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
    board->use = HandleUse::traced;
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
        return open_detail;
    }
    return board->open != nullptr ? board->open->detail : lumarca_error_text(LUMARCA_ERROR_CLOSED);
}

#define LUMARCA_TEXT(number) #number
#define LUMARCA_VERSION_TEXT(major, minor, patch) LUMARCA_TEXT(major) "." LUMARCA_TEXT(minor) "." LUMARCA_TEXT(patch)
const char* lumarca_version(void)
{
    return LUMARCA_VERSION_TEXT(LUMARCA_VERSION_MAJOR, LUMARCA_VERSION_MINOR, LUMARCA_VERSION_PATCH);
}

}  // extern "C"
