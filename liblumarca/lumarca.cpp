// The board's C interface: the simulated device kelvo's ports drive
// (sim/device.hpp), on a state file held as a drawing run holds it or on a
// board in memory. Every access is made on the board at once, as through
// PortIo: the device holds nothing of its own between them.
#include "lumarca.h"

#include "board/protocol.hpp"
#include "sim/device.hpp"
#include "sim/port_trace.hpp"
#include "sim/state_file.hpp"

#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

// How a handle may be used: the accesses test this one byte, and take
// their slow way (a closed board, a trace to write) when it is not ready.
enum class HandleUse : unsigned char { closed, ready, traced };

struct lumarca_board {
    HandleUse use = HandleUse::closed;
    BoardDevice<DeviceHolding::at_once> device{};
    BoardPlace place{};  // of a board in a file
    BoardFile file;
    std::unique_ptr<BoardState> memory;
    BoardState* state = nullptr;
    // Every handle ever made, so that a closed one stays safe to pass and
    // is taken up again by a later open.
    lumarca_board* next = nullptr;
};

namespace {

std::mutex handles_guard;
lumarca_board* handles = nullptr;
// Whether one board of the process records its trace; the recorder is the
// process's own, as kelvo's is.
bool trace_taken = false;

// A closed handle if there is one, else a new one.
lumarca_board* take_handle()
{
    const std::lock_guard<std::mutex> held(handles_guard);
    for (lumarca_board* handle = handles; handle != nullptr; handle = handle->next) {
        if (handle->use == HandleUse::closed) {
            return handle;
        }
    }
    auto* handle = new (std::nothrow) lumarca_board;
    if (handle != nullptr) {
        handle->next = handles;
        handles = handle;
    }
    return handle;
}

int board_error(const lumarca_board* board)
{
    if (board == nullptr) {
        return LUMARCA_ERROR_NO_BOARD;
    }
    return board->use != HandleUse::closed ? LUMARCA_OK : LUMARCA_ERROR_CLOSED;
}

void start_device(lumarca_board& board)
{
    board.device.attach(*board.state, 0);
    board.use = HandleUse::ready;
}

// Calls access with the port of entry ENTRY of BOARD_PORT_TABLE, as a
// constant of its type, where port is that entry's and the board has
// ACCESS there; gives whether it did. Where the board has no ACCESS at
// ENTRY's port, nothing is tested.
template <BoardAccess ACCESS, std::size_t ENTRY, typename Access>
[[gnu::always_inline]] inline bool take_at(unsigned port, Access access)
{
    constexpr BoardPortAccess TAKES = BOARD_PORT_TABLE[ENTRY];
    if constexpr (ACCESS == BoardAccess::byte_write   ? TAKES.byte_write
                  : ACCESS == BoardAccess::word_write ? TAKES.word_write
                                                      : TAKES.byte_read) {
        if (port == TAKES.port) {
            access(std::integral_constant<std::uint16_t, TAKES.port>{});
            return true;
        }
    }
    return false;
}

// The entries are tested from the column's port on, in the table's order,
// so that a pixel's accesses (column, row, the channels) are found first.
constexpr std::size_t FIRST_ENTRY_TESTED = [] {
    std::size_t entry = 0;
    while (BOARD_PORT_TABLE[entry].port != BOARD_PORT_X) {
        ++entry;
    }
    return entry;
}();

// Calls access with port as a constant where the board has ACCESS at port,
// so that the device's code for that port alone is taken in; gives false,
// calling nothing, elsewhere. The tests of the ports in turn are both the
// check and the choice of what the access does: one switch on the port,
// which GCC makes a table of jumps, costs a channel's write five
// instructions more than the two tests that find it here.
template <BoardAccess ACCESS, typename Access, std::size_t... TESTED>
[[gnu::always_inline]] inline bool at_board_port(unsigned port, Access access, std::index_sequence<TESTED...>)
{
    constexpr std::size_t ENTRIES = std::size(BOARD_PORT_TABLE);
    return (take_at<ACCESS, (FIRST_ENTRY_TESTED + TESTED) % ENTRIES>(port, access) || ...);
}
template <BoardAccess ACCESS, typename Access>
[[gnu::always_inline]] inline bool at_board_port(unsigned port, Access access)
{
    return at_board_port<ACCESS>(port, access, std::make_index_sequence<std::size(BOARD_PORT_TABLE)>{});
}

// A traced board's line goes out before the board takes the access.
int record(const TraceStep& step)
{
    record_port_step(step);
    return write_port_trace() == BoardResult::done ? LUMARCA_OK : LUMARCA_ERROR_FILE;
}

// Why an access is refused, in the order a host is told: the handle, then
// (for a read) where its value goes, the port and width, the value.
int access_error(const lumarca_board* board, unsigned port, BoardAccess access, int value_error)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (value_error == LUMARCA_ERROR_NULL_POINTER) {
        return value_error;
    }
    return board_takes(port, access) ? value_error : LUMARCA_ERROR_PORT;
}

// The accesses' other way, out of their line: a refusal, or a trace to
// write before the board takes the access.
[[gnu::cold, gnu::noinline]] int out_byte_slowly(lumarca_board* board, unsigned port, unsigned value)
{
    const auto port16 = static_cast<std::uint16_t>(port);
    int error = access_error(board, port, BoardAccess::byte_write, value > 0xFF ? LUMARCA_ERROR_VALUE : LUMARCA_OK);
    if (error == LUMARCA_OK) {
        error = record({.kind = TraceKind::out_byte, .port = port16, .value = static_cast<std::uint16_t>(value)});
    }
    if (error == LUMARCA_OK) {
        board->device.out_byte(port16, static_cast<std::uint8_t>(value));
    }
    return error;
}

[[gnu::cold, gnu::noinline]] int out_word_slowly(lumarca_board* board, unsigned port, unsigned value)
{
    const auto port16 = static_cast<std::uint16_t>(port);
    const auto value16 = static_cast<std::uint16_t>(value);
    int error = access_error(board, port, BoardAccess::word_write, value > 0xFFFF ? LUMARCA_ERROR_VALUE : LUMARCA_OK);
    if (error == LUMARCA_OK) {
        error = record({.kind = TraceKind::out_word, .port = port16, .value = value16});
    }
    if (error == LUMARCA_OK) {
        board->device.out_word(port16, value16);
    }
    return error;
}

// A read is made before its line is recorded: the line holds its value.
[[gnu::cold, gnu::noinline]] int in_byte_slowly(lumarca_board* board, unsigned port, unsigned* value)
{
    const int error =
        access_error(board, port, BoardAccess::byte_read, value == nullptr ? LUMARCA_ERROR_NULL_POINTER : LUMARCA_OK);
    if (error != LUMARCA_OK) {
        return error;
    }
    const auto port16 = static_cast<std::uint16_t>(port);
    *value = board->device.in_byte(port16);
    return record({.kind = TraceKind::in_byte, .port = port16, .value = static_cast<std::uint16_t>(*value)});
}

// An access the common way: a board ready and untraced, a value that fits
// and a port with that access go straight to the device's code for that
// port; anything else the slow way, which says why or records the line.
template <BoardAccess ACCESS, typename Access, typename Slowly>
[[gnu::always_inline]] inline int access_board(lumarca_board* board, unsigned port, bool value_fits, Access access,
                                               Slowly slowly)
{
    if (board != nullptr && board->use == HandleUse::ready && value_fits) [[likely]] {
        if (at_board_port<ACCESS>(port, [&](auto port16) { access(board->device, port16); })) [[likely]] {
            return LUMARCA_OK;
        }
    }
    return slowly();
}

}  // namespace

extern "C" {

int lumarca_open(const char* path, lumarca_board** board)
{
    if (board == nullptr) {
        return LUMARCA_ERROR_NULL_POINTER;
    }
    *board = nullptr;
    BoardPlace place{};
    if (!(path == nullptr ? default_board_place(place) : named_board_place(path, place))) {
        return LUMARCA_ERROR_FILE;
    }
    BoardFile file;
    const BoardOpening opening{.use = BoardUse::draw, .create_missing = true, .wait_turn = true};
    if (open_board_file(place, opening, file) != BoardResult::done) {
        return LUMARCA_ERROR_UNUSABLE;
    }
    lumarca_board* handle = take_handle();
    if (handle == nullptr) {
        return LUMARCA_ERROR_UNUSABLE;
    }
    handle->place = place;
    handle->file = static_cast<BoardFile&&>(file);
    handle->state = handle->file.state();
    start_device(*handle);
    *board = handle;
    return LUMARCA_OK;
}

int lumarca_open_memory(lumarca_board** board)
{
    if (board == nullptr) {
        return LUMARCA_ERROR_NULL_POINTER;
    }
    *board = nullptr;
    auto state = std::unique_ptr<BoardState>(new (std::nothrow) BoardState);
    lumarca_board* handle = state != nullptr ? take_handle() : nullptr;
    if (handle == nullptr) {
        return LUMARCA_ERROR_UNUSABLE;
    }
    power_on(*state);
    handle->memory = static_cast<std::unique_ptr<BoardState>&&>(state);
    handle->state = handle->memory.get();
    start_device(*handle);
    *board = handle;
    return LUMARCA_OK;
}

void lumarca_close(lumarca_board* board)
{
    if (board_error(board) != LUMARCA_OK) {
        return;
    }
    if (board->use == HandleUse::traced) {
        stop_port_trace();
        trace_taken = false;
    }
    const std::lock_guard<std::mutex> held(handles_guard);
    board->file = BoardFile{};
    board->memory.reset();
    board->state = nullptr;
    board->use = HandleUse::closed;
}

int lumarca_out_byte(lumarca_board* board, unsigned port, unsigned value)
{
    return access_board<BoardAccess::byte_write>(
        board,
        port,
        value <= 0xFF,
        [&](auto& device, auto port16) { device.out_byte(port16, static_cast<std::uint8_t>(value)); },
        [&] { return out_byte_slowly(board, port, value); });
}

int lumarca_out_word(lumarca_board* board, unsigned port, unsigned value)
{
    return access_board<BoardAccess::word_write>(
        board,
        port,
        value <= 0xFFFF,
        [&](auto& device, auto port16) { device.out_word(port16, static_cast<std::uint16_t>(value)); },
        [&] { return out_word_slowly(board, port, value); });
}

int lumarca_in_byte(lumarca_board* board, unsigned port, unsigned* value)
{
    return access_board<BoardAccess::byte_read>(
        board,
        port,
        value != nullptr,
        [&](auto& device, auto port16) { *value = device.in_byte(port16); },
        [&] { return in_byte_slowly(board, port, value); });
}

int lumarca_crt_bios(lumarca_board* board, unsigned function)
{
    if (const int error = board_error(board)) {
        return error;
    }
    BiosCall call{};
    switch (function) {
    case 0x0C:
        call = BiosCall::start_text_display;
        break;
    case 0x0D:
        call = BiosCall::stop_text_display;
        break;
    case 0x41:
        call = BiosCall::stop_graphics_display;
        break;
    default:
        return LUMARCA_ERROR_VALUE;
    }
    if (board->use == HandleUse::traced) {
        if (const int error = record({.kind = TraceKind::bios, .call = call})) {
            return error;
        }
    }
    SimulatedCrtBios bios(*board->state);
    make_bios_call(bios, call);
    return LUMARCA_OK;
}

int lumarca_read_frame(const lumarca_board* board, unsigned char* rgb)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (rgb == nullptr) {
        return LUMARCA_ERROR_NULL_POINTER;
    }
    std::memcpy(rgb, frame_bytes(*board->state), sizeof board->state->frame);
    return LUMARCA_OK;
}

int lumarca_trace(lumarca_board* board, const char* path)
{
    if (const int error = board_error(board)) {
        return error;
    }
    if (path == nullptr) {
        return LUMARCA_ERROR_NULL_POINTER;
    }
    if (trace_taken) {
        return LUMARCA_ERROR_BUSY;
    }
    const bool in_file = board->memory == nullptr;
    if (open_port_trace(path, in_file ? board->place.path : "") != BoardResult::done ||
        start_port_trace(in_file ? board->file.descriptor() : -1) != BoardResult::done) {
        stop_port_trace();
        return LUMARCA_ERROR_FILE;
    }
    trace_taken = true;
    board->use = HandleUse::traced;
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
        return "another board of this program records its trace";
    default:
        return "unknown code";
    }
}

const char* lumarca_version(void) { return KELVO_VERSION; }

}  // extern "C"
