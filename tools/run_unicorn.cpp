// lumarca run on Unicorn: the CPU in real mode over 1 MiB, the board's
// ports and INT 18h through liblumarca, and the few MS-DOS services a
// program such as kelvo.exe asks for, answered by the host as DOS would.
#include "liblumarca/lumarca.h"
#include "os/mapping_guard.hpp"
#include "os/raw_write.hpp"
#include "sim/device.hpp"
#include "sim/state_file.hpp"
#include "tools/clock_estimate.hpp"
#include "tools/dos_files.hpp"
#include "tools/run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unicorn/unicorn.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// libunicorn 2 keeps the bitmap it makes for a page whose translated code
// the program writes over (kelvo.exe's data shares a page with its code)
// past uc_close: its leak, which the sanitized build's leak check is told
// of so that it reports ours alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:tb_invalidate_phys_page_fast\n"; }
// Quietly: the tests compare the program's error stream whole.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

constexpr std::uint32_t MEMORY_SIZE = 0x100000;
constexpr std::uint16_t PSP_SEGMENT = 0x0800;
constexpr std::uint16_t MEMORY_TOP_SEGMENT = 0xA000;  // 640 KB of conventional memory
// Where the vectors DOS starts with point: a break through the default
// INT 23h ends the program, as DOS does.
constexpr std::uint16_t DOS_SEGMENT = 0xF000;
constexpr std::size_t TAIL_MAX = 126;
constexpr std::uint16_t FIRST_FILE_HANDLE = 5;  // 0 to 4 are DOS's devices
// The most of a name a program may hand DOS, its final zero included.
constexpr std::size_t GUEST_NAME_MAX = 128;

struct Vector {
    std::uint16_t segment;
    std::uint16_t offset;
};

struct Machine {
    uc_engine* cpu = nullptr;
    lumarca_board* board = nullptr;
    const RunRequest* request = nullptr;
    std::uint64_t executed = 0;
    std::uint64_t port_accesses = 0;
    bool break_pending = false;
    bool ended = false;
    int status = 0;
    std::string fault;  // set: the run ends with EXIT_EMULATOR
    Vector vectors[256]{};
    std::vector<int> files;  // host descriptors by DOS handle from FIRST_FILE_HANDLE; -1 closed
    DosDrives drives;
    int current_drive = DRIVE_C;
    // The board's pace (LUMARCA_ACCESS_NS), kept as a replay keeps it.
    long access_ns = 0;
    long long paced_until_ns = 0;
    // The program's error stream holds a line not yet ended, which a line
    // of lumarca's own would otherwise carry on.
    bool error_line_open = false;
    bool output_is_error_stream = false;      // both the same file, as on a terminal
    std::unique_ptr<ClockEstimate> estimate;  // --estimate
    // --critical-error-at: the opens and reads of files so far, and the
    // registers of the call the program's INT 24h handler is answering.
    std::int64_t file_calls = 0;
    bool critical_error_answered = false;
    std::uint16_t critical_call[4]{};  // AX, BX, CX, DX
    // --stack: where it started, and the lowest SP seen in that segment.
    std::uint16_t stack_segment = 0;
    std::uint16_t stack_top = 0;
    std::uint16_t lowest_sp = 0xFFFF;
};

std::uint16_t read16(uc_engine* cpu, int reg)
{
    std::uint16_t value = 0;
    uc_reg_read(cpu, reg, &value);
    return value;
}

void write16(uc_engine* cpu, int reg, std::uint16_t value) { uc_reg_write(cpu, reg, &value); }

std::uint32_t linear(std::uint16_t segment, std::uint16_t offset)
{
    return ((static_cast<std::uint32_t>(segment) << 4) + offset) & (MEMORY_SIZE - 1);
}

std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// CS:IP of the instruction back from the CPU's IP.
std::string address(uc_engine* cpu, std::uint16_t back)
{
    return hex(read16(cpu, UC_X86_REG_CS), 4) + ":" +
           hex(static_cast<std::uint16_t>(read16(cpu, UC_X86_REG_IP) - back), 4);
}

// CS:IP of the instruction a port access's or an instruction's hook is
// called for: the hook finds its linear address in EIP.
std::string hooked_address(uc_engine* cpu)
{
    std::uint32_t eip = 0;
    uc_reg_read(cpu, UC_X86_REG_EIP, &eip);
    const std::uint16_t cs = read16(cpu, UC_X86_REG_CS);
    return hex(cs, 4) + ":" + hex(static_cast<std::uint16_t>(eip - (static_cast<std::uint32_t>(cs) << 4)), 4);
}

void stop_with(Machine& machine, std::string fault)
{
    if (machine.fault.empty() && !machine.ended) {
        machine.fault = std::move(fault);
    }
    uc_emu_stop(machine.cpu);
}

void set_carry(uc_engine* cpu, bool carry)
{
    std::uint32_t flags = 0;
    uc_reg_read(cpu, UC_X86_REG_EFLAGS, &flags);
    flags = carry ? (flags | 1u) : (flags & ~1u);
    uc_reg_write(cpu, UC_X86_REG_EFLAGS, &flags);
}

void succeed(uc_engine* cpu, std::uint16_t ax)
{
    write16(cpu, UC_X86_REG_AX, ax);
    set_carry(cpu, false);
}

void fail(uc_engine* cpu, DosError error)
{
    write16(cpu, UC_X86_REG_AX, error);
    set_carry(cpu, true);
}

// The host descriptor of a DOS handle; -1 for none.
int descriptor_of(const Machine& machine, std::uint16_t handle)
{
    if (handle <= 2) {
        return handle;
    }
    if (handle < FIRST_FILE_HANDLE || static_cast<std::size_t>(handle - FIRST_FILE_HANDLE) >= machine.files.size()) {
        return -1;
    }
    return machine.files[handle - FIRST_FILE_HANDLE];
}

// The port accesses: the board's ports through the library, any other a
// fault. The break key comes at the first DOS call after the chosen access.
void count_access(Machine& machine)
{
    ++machine.port_accesses;
    if (machine.access_ns > 0) [[unlikely]] {
        machine.paced_until_ns = wait_for_pace(machine.paced_until_ns + machine.access_ns);
    }
    if (machine.request->break_at >= 0 &&
        machine.port_accesses == static_cast<std::uint64_t>(machine.request->break_at)) {
        machine.break_pending = true;
    }
}

bool board_port(std::uint32_t port) { return port >= 0xD0 && port <= 0xDE; }

std::string port_fault(const char* what, int size, std::uint32_t port, int code)
{
    std::string text = std::string(size == 1   ? "byte "
                                   : size == 2 ? "word "
                                               : "double word ") +
                       what + " port " + hex(port, 4) + "h";
    return code == 0 ? text + ", which is not the board's" : text + ": " + lumarca_error_text(code);
}

std::uint32_t on_in(uc_engine* cpu, std::uint32_t port, int size, void* data)
{
    auto& machine = *static_cast<Machine*>(data);
    unsigned value = 0;
    const int code = board_port(port) && size == 1 ? lumarca_in_byte(machine.board, port, &value)
                                                   : (board_port(port) ? LUMARCA_ERROR_PORT : 0);
    if (!board_port(port) || code != 0) {
        stop_with(machine, "at " + hooked_address(cpu) + ", an in of a " + port_fault("from", size, port, code));
        return 0xFF;
    }
    count_access(machine);
    return value;
}

void on_out(uc_engine* cpu, std::uint32_t port, int size, std::uint32_t value, void* data)
{
    auto& machine = *static_cast<Machine*>(data);
    int code = 0;
    if (board_port(port)) {
        code = size == 1   ? lumarca_out_byte(machine.board, port, value & 0xFF)
               : size == 2 ? lumarca_out_word(machine.board, port, value & 0xFFFF)
                           : LUMARCA_ERROR_PORT;
    }
    if (!board_port(port) || code != 0) {
        stop_with(machine, "at " + hooked_address(cpu) + ", an out of a " + port_fault("to", size, port, code));
        return;
    }
    count_access(machine);
}

// The instruction's bytes, to the estimate of its clocks.
void estimate_instruction(Machine& machine, std::uint64_t address, std::uint32_t size)
{
    std::uint8_t bytes[16]{};
    const std::uint32_t length = size < sizeof bytes ? size : sizeof bytes;
    uc_mem_read(machine.cpu, address, bytes, length);
    machine.estimate->instruction(static_cast<std::uint32_t>(address), bytes, length);
}

// PUSHF, as an older processor's flags come back from it.
void give_older_flags(Machine& machine, std::uint64_t address, std::uint32_t size)
{
    std::uint8_t bytes[2]{};
    uc_mem_read(machine.cpu, address, bytes, size < 2 ? size : 2);
    if (bytes[0] != 0x9C && !(bytes[0] == 0x66 && bytes[1] == 0x9C)) {
        return;
    }
    std::uint32_t flags = 0;
    uc_reg_read(machine.cpu, UC_X86_REG_EFLAGS, &flags);
    flags = machine.request->flags_of == OlderFlags::i8086 ? flags | 0xF000u : flags & ~0xF000u;
    uc_reg_write(machine.cpu, UC_X86_REG_EFLAGS, &flags);
}

void note_stack(Machine& machine)
{
    if (read16(machine.cpu, UC_X86_REG_SS) == machine.stack_segment) {
        const std::uint16_t sp = read16(machine.cpu, UC_X86_REG_SP);
        machine.lowest_sp = sp < machine.lowest_sp ? sp : machine.lowest_sp;
    }
}

void on_instruction(uc_engine* cpu, std::uint64_t address, std::uint32_t size, void* data)
{
    auto& machine = *static_cast<Machine*>(data);
    if (machine.executed == machine.request->limit) {
        stop_with(machine,
                  "at " + hooked_address(cpu) + ", still running after " + std::to_string(machine.executed) +
                      " instructions (--limit)");
        return;
    }
    ++machine.executed;
    if (machine.estimate) {
        estimate_instruction(machine, address, size);
    }
    if (machine.request->flags_of != OlderFlags::none) {
        give_older_flags(machine, address, size);
    }
    if (machine.request->stack) {
        note_stack(machine);
    }
}

void end_program(Machine& machine, int status)
{
    machine.ended = true;
    machine.status = status;
    uc_emu_stop(machine.cpu);
}

// Enters a handler the program installed as the processor enters it on
// an interrupt: FLAGS, CS and the IP of the INT pushed (so that its IRET
// makes the interrupted call again), then CS:IP set to the handler.
void enter_handler(uc_engine* cpu, const Vector& handler)
{
    std::uint32_t flags = 0;
    uc_reg_read(cpu, UC_X86_REG_EFLAGS, &flags);
    const std::uint16_t frame[3] = {static_cast<std::uint16_t>(read16(cpu, UC_X86_REG_IP) - 2),
                                    read16(cpu, UC_X86_REG_CS),
                                    static_cast<std::uint16_t>(flags)};
    const std::uint16_t sp = static_cast<std::uint16_t>(read16(cpu, UC_X86_REG_SP) - 6);
    uc_mem_write(cpu, linear(read16(cpu, UC_X86_REG_SS), sp), frame, sizeof frame);
    write16(cpu, UC_X86_REG_SP, sp);
    write16(cpu, UC_X86_REG_CS, handler.segment);
    write16(cpu, UC_X86_REG_IP, handler.offset);
}

// The break key, entered as DOS enters it: INT 23h with the registers of
// the call, which is made again once the handler returns.
void enter_break(Machine& machine)
{
    machine.break_pending = false;
    uc_engine* cpu = machine.cpu;
    const Vector handler = machine.vectors[0x23];
    if (handler.segment == DOS_SEGMENT) {
        // DOS's own handler ends the program.
        end_program(machine, 0);
        return;
    }
    enter_handler(cpu, handler);
}

// A critical error, raised as DOS raises it: INT 24h with AH saying what
// failed (a read, in the directory for an open, in the file's data for a
// read; Fail, Retry and Ignore allowed), AL the drive (the current one) and DI the
// error (drive not ready), the call made again once the handler returns,
// and answered then as the handler chose. DOS's own handler would ask
// Abort, Retry, Fail; Abort, the answer taken for it, ends the program
// where it is.
void enter_critical_error(Machine& machine, std::uint8_t function)
{
    uc_engine* cpu = machine.cpu;
    const Vector handler = machine.vectors[0x24];
    if (handler.segment == DOS_SEGMENT) {
        end_program(machine, 0);
        return;
    }
    const int registers[4] = {UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX};
    for (int i = 0; i < 4; ++i) {
        machine.critical_call[i] = read16(cpu, registers[i]);
    }
    machine.critical_error_answered = true;
    constexpr std::uint8_t ANSWERS_ALLOWED = 0x38;  // Fail, Retry, Ignore
    constexpr std::uint8_t IN_DIRECTORY = 0x04;
    constexpr std::uint8_t IN_DATA = 0x06;
    constexpr std::uint16_t DRIVE_NOT_READY = 0x0002;
    const std::uint8_t what = ANSWERS_ALLOWED | (function == 0x3D ? IN_DIRECTORY : IN_DATA);
    write16(cpu, UC_X86_REG_AX, static_cast<std::uint16_t>(what << 8 | machine.current_drive));
    write16(cpu, UC_X86_REG_DI, DRIVE_NOT_READY);
    enter_handler(cpu, handler);
}

// The call a critical error interrupted, made again: the handler's answer
// in AL. False where the call is still to be made (Retry, Ignore).
bool answer_critical_error(Machine& machine)
{
    uc_engine* cpu = machine.cpu;
    const std::uint8_t answer = static_cast<std::uint8_t>(read16(cpu, UC_X86_REG_AX));
    const int registers[4] = {UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX};
    for (int i = 0; i < 4; ++i) {
        write16(cpu, registers[i], machine.critical_call[i]);
    }
    machine.critical_error_answered = false;
    if (answer == 3) {
        fail(cpu, FAILED_BY_CRITICAL_ERROR);
        return true;
    }
    if (answer == 2) {
        end_program(machine, 0);
        return true;
    }
    return false;
}

// Whether this open or read of a file is the one --critical-error-at
// names.
bool meets_critical_error(Machine& machine, std::uint8_t function)
{
    const bool file_call =
        function == 0x3D || (function == 0x3F && read16(machine.cpu, UC_X86_REG_BX) >= FIRST_FILE_HANDLE);
    return file_call && ++machine.file_calls == machine.request->critical_error_at;
}

// The guest's zero-ended string at linear address at, read once; false
// where no zero ends it within room bytes or below the first megabyte.
bool guest_string(uc_engine* cpu, std::uint32_t at, std::size_t room, std::string& text)
{
    char bytes[GUEST_NAME_MAX];
    const std::size_t size = std::min({room, sizeof bytes, std::size_t{MEMORY_SIZE - at}});
    if (uc_mem_read(cpu, at, bytes, size) != UC_ERR_OK) {
        return false;
    }
    const void* zero = std::memchr(bytes, '\0', size);
    if (zero == nullptr) {
        return false;
    }
    text.assign(bytes, static_cast<std::size_t>(static_cast<const char*>(zero) - bytes));
    return true;
}

// Where a buffer of count bytes at segment:offset lies, when it lies
// wholly in the first megabyte (no wrap around its end, as a 286's A20
// line would give).
bool guest_buffer(std::uint16_t segment, std::uint16_t offset, std::uint32_t count, std::uint32_t& at)
{
    at = (static_cast<std::uint32_t>(segment) << 4) + offset;
    return at + count <= MEMORY_SIZE;
}

void dos_open(Machine& machine)
{
    uc_engine* cpu = machine.cpu;
    if ((read16(cpu, UC_X86_REG_AX) & 0x07) != 0) {
        fail(cpu, ACCESS_CODE_INVALID);  // reading is all a program is given
        return;
    }
    std::string name;
    std::uint32_t at = 0;
    if (!guest_buffer(read16(cpu, UC_X86_REG_DS), read16(cpu, UC_X86_REG_DX), 0, at) ||
        !guest_string(cpu, at, GUEST_NAME_MAX, name)) {
        fail(cpu, PATH_NOT_FOUND);  // longer than any path DOS takes
        return;
    }
    DosError error = DOS_DONE;
    const int descriptor = machine.drives.open_file(parse_dos_path(name, machine.current_drive), error);
    if (descriptor < 0) {
        fail(cpu, error);
        return;
    }
    std::size_t slot = 0;
    while (slot < machine.files.size() && machine.files[slot] >= 0) {
        ++slot;
    }
    if (slot == machine.files.size()) {
        machine.files.push_back(-1);
    }
    machine.files[slot] = descriptor;
    succeed(cpu, static_cast<std::uint16_t>(FIRST_FILE_HANDLE + slot));
}

void dos_close(Machine& machine)
{
    uc_engine* cpu = machine.cpu;
    const std::uint16_t handle = read16(cpu, UC_X86_REG_BX);
    const int descriptor = descriptor_of(machine, handle);
    if (descriptor < 0 || handle <= 2) {
        fail(cpu, HANDLE_INVALID);
        return;
    }
    close(descriptor);
    machine.files[handle - FIRST_FILE_HANDLE] = -1;
    succeed(cpu, 0);
}

void dos_read(Machine& machine)
{
    uc_engine* cpu = machine.cpu;
    const int descriptor = descriptor_of(machine, read16(cpu, UC_X86_REG_BX));
    if (descriptor < 0) {
        fail(cpu, HANDLE_INVALID);
        return;
    }
    std::vector<char> bytes(read16(cpu, UC_X86_REG_CX));
    std::uint32_t at = 0;
    if (!guest_buffer(read16(cpu, UC_X86_REG_DS), read16(cpu, UC_X86_REG_DX), bytes.size(), at)) {
        fail(cpu, ACCESS_DENIED);  // read nothing, the file's position kept
        return;
    }
    ssize_t got;
    do {
        got = read(descriptor, bytes.data(), bytes.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        fail(cpu, READ_FAULT);
        return;
    }
    uc_mem_write(cpu, at, bytes.data(), static_cast<std::size_t>(got));
    succeed(cpu, static_cast<std::uint16_t>(got));
}

void dos_write(Machine& machine)
{
    uc_engine* cpu = machine.cpu;
    const std::uint16_t handle = read16(cpu, UC_X86_REG_BX);
    const int descriptor = descriptor_of(machine, handle);
    if (descriptor < 0) {
        fail(cpu, HANDLE_INVALID);
        return;
    }
    if (handle >= FIRST_FILE_HANDLE) {
        fail(cpu, ACCESS_DENIED);  // opened for reading
        return;
    }
    std::vector<char> bytes(read16(cpu, UC_X86_REG_CX));
    std::uint32_t at = 0;
    if (!guest_buffer(read16(cpu, UC_X86_REG_DS), read16(cpu, UC_X86_REG_DX), bytes.size(), at)) {
        fail(cpu, ACCESS_DENIED);
        return;
    }
    uc_mem_read(cpu, at, bytes.data(), bytes.size());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (done == 0 && !bytes.empty()) {
        fail(cpu, WRITE_FAULT);
        return;
    }
    if ((handle == 2 || (handle == 1 && machine.output_is_error_stream)) && done > 0) {
        machine.error_line_open = bytes[done - 1] != '\n';
    }
    succeed(cpu, static_cast<std::uint16_t>(done));
}

void dos_seek(Machine& machine)
{
    uc_engine* cpu = machine.cpu;
    const int descriptor = descriptor_of(machine, read16(cpu, UC_X86_REG_BX));
    const int origin = read16(cpu, UC_X86_REG_AX) & 0xFF;
    if (descriptor < 0) {
        fail(cpu, HANDLE_INVALID);
        return;
    }
    if (origin > 2) {
        fail(cpu, FUNCTION_INVALID);
        return;
    }
    const std::uint32_t offset =
        (static_cast<std::uint32_t>(read16(cpu, UC_X86_REG_CX)) << 16) | read16(cpu, UC_X86_REG_DX);
    // From the start the offset is unsigned; from elsewhere it is signed.
    const off_t by = origin == 0 ? static_cast<off_t>(offset) : static_cast<off_t>(static_cast<std::int32_t>(offset));
    const off_t at = lseek(descriptor, by, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    if (at < 0) {
        fail(cpu, FUNCTION_INVALID);
        return;
    }
    write16(cpu, UC_X86_REG_DX, static_cast<std::uint16_t>(at >> 16));
    succeed(cpu, static_cast<std::uint16_t>(at));
}

// Device information: a character device (the console, or the null
// device) has bit 7; a file gives its drive, C:.
void dos_device_information(Machine& machine)
{
    uc_engine* cpu = machine.cpu;
    const std::uint16_t handle = read16(cpu, UC_X86_REG_BX);
    const int descriptor = descriptor_of(machine, handle);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0) {
        fail(cpu, HANDLE_INVALID);
        return;
    }
    std::uint16_t information = 0x0002;
    if (S_ISCHR(status.st_mode)) {
        information = 0x0080 | (handle == 0 ? 0x01 : 0) | (handle == 1 || handle == 2 ? 0x02 : 0);
    }
    write16(cpu, UC_X86_REG_DX, information);
    succeed(cpu, information);
}

void dos_call(Machine& machine)
{
    uc_engine* cpu = machine.cpu;
    const std::uint16_t ax = read16(cpu, UC_X86_REG_AX);
    const std::uint8_t function = static_cast<std::uint8_t>(ax >> 8);
    if (machine.critical_error_answered) {
        if (answer_critical_error(machine)) {
            return;
        }
        dos_call(machine);
        return;
    }
    // With BREAK ON, DOS looks for the break key at every call but the end.
    if (machine.break_pending && function != 0x4C) {
        enter_break(machine);
        return;
    }
    if (meets_critical_error(machine, function)) {
        enter_critical_error(machine, function);
        return;
    }
    switch (function) {
    case 0x00:
        end_program(machine, 0);
        return;
    case 0x0E:
        // The drive chosen if given; AL the drives there may be.
        if (const int drive = read16(cpu, UC_X86_REG_DX) & 0xFF; machine.drives.has(drive)) {
            machine.current_drive = drive;
        }
        write16(cpu, UC_X86_REG_AX, static_cast<std::uint16_t>((ax & 0xFF00) | DRIVE_COUNT));
        return;
    case 0x19:
        write16(cpu, UC_X86_REG_AX, static_cast<std::uint16_t>((ax & 0xFF00) | machine.current_drive));
        return;
    case 0x25: {
        machine.vectors[ax & 0xFF] = {read16(cpu, UC_X86_REG_DS), read16(cpu, UC_X86_REG_DX)};
        return;
    }
    case 0x30:
        write16(cpu, UC_X86_REG_AX, 0x0005);  // MS-DOS 5.00
        write16(cpu, UC_X86_REG_BX, 0);
        write16(cpu, UC_X86_REG_CX, 0);
        return;
    case 0x35: {
        const Vector vector = machine.vectors[ax & 0xFF];
        write16(cpu, UC_X86_REG_ES, vector.segment);
        write16(cpu, UC_X86_REG_BX, vector.offset);
        return;
    }
    case 0x3D:
        dos_open(machine);
        return;
    case 0x3E:
        dos_close(machine);
        return;
    case 0x3F:
        dos_read(machine);
        return;
    case 0x40:
        dos_write(machine);
        return;
    case 0x42:
        dos_seek(machine);
        return;
    case 0x44:
        if ((ax & 0xFF) == 0x00) {
            dos_device_information(machine);
            return;
        }
        break;
    case 0x4C:
        end_program(machine, ax & 0xFF);
        return;
    case 0x62:
        write16(cpu, UC_X86_REG_BX, PSP_SEGMENT);
        return;
    default:
        break;
    }
    stop_with(machine,
              "at " + address(cpu, 2) + ", INT 21h function " + hex(function, 2) + "h" +
                  (function == 0x44 ? " " + hex(ax & 0xFF, 2) + "h" : std::string()) +
                  ", which lumarca run does not offer");
}

void on_interrupt(uc_engine* cpu, std::uint32_t number, void* data)
{
    auto& machine = *static_cast<Machine*>(data);
    if (number == 0x21) {
        dos_call(machine);
        return;
    }
    // The end of a .COM program, by INT 20h or by a RET to the INT 20h at
    // the start of its PSP.
    if (number == 0x20) {
        end_program(machine, 0);
        return;
    }
    if (number == 0x18) {
        const unsigned function = read16(cpu, UC_X86_REG_AX) >> 8;
        if (const int code = lumarca_crt_bios(machine.board, function); code != 0) {
            stop_with(machine,
                      "at " + address(cpu, 2) + ", INT 18h function " + hex(function, 2) +
                          "h: " + lumarca_error_text(code));
        }
        return;
    }
    stop_with(machine,
              "at " + address(cpu, 2) + ", interrupt " + hex(number, 2) + "h, which lumarca run does not offer");
}

struct Loaded {
    std::uint16_t cs, ip, ss, sp;
};

bool read_whole(const char* path, std::vector<std::uint8_t>& bytes, std::string& why)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    std::uint8_t block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0 && bytes.size() < MEMORY_SIZE) {
        bytes.insert(bytes.end(), block, block + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        why = "it could not be read";
    }
    return !failed;
}

std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

bool ends_with_com(const std::string& name)
{
    if (name.size() < 4) {
        return false;
    }
    std::string end = name.substr(name.size() - 4);
    for (char& c : end) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return end == ".com";
}

// An MZ program where its header says so, else a .com by its name; the
// image in memory after the PSP, as DOS loads it. Empty why when loaded.
Loaded load_program(uc_engine* cpu, const std::vector<std::uint8_t>& bytes, const std::string& name, std::string& why)
{
    const std::uint16_t load = PSP_SEGMENT + 0x10;
    const std::uint32_t room = linear(MEMORY_TOP_SEGMENT, 0) - linear(load, 0);
    const bool mz =
        bytes.size() >= 28 && ((bytes[0] == 'M' && bytes[1] == 'Z') || (bytes[0] == 'Z' && bytes[1] == 'M'));
    if (!mz) {
        if (!ends_with_com(name) || bytes.empty()) {
            why = "it is no DOS program (no MZ header, and not named .com)";
            return {};
        }
        if (bytes.size() > 0xFF00) {
            why = "a .com program holds at most 65280 bytes";
            return {};
        }
        uc_mem_write(cpu, linear(PSP_SEGMENT, 0x100), bytes.data(), bytes.size());
        const std::uint16_t zero = 0;
        uc_mem_write(cpu, linear(PSP_SEGMENT, 0xFFFE), &zero, 2);
        return {PSP_SEGMENT, 0x100, PSP_SEGMENT, 0xFFFE};
    }
    const std::uint32_t pages = le16(bytes, 4);
    const std::uint32_t last = le16(bytes, 2);
    const std::uint32_t header = le16(bytes, 8) * 16u;
    const std::uint32_t file_size = pages * 512 - (last != 0 ? 512 - last : 0);
    if (pages == 0 || file_size > bytes.size() || header > file_size) {
        why = "its MZ header gives a size the file does not have";
        return {};
    }
    const std::uint32_t image = file_size - header;
    if (image + le16(bytes, 10) * 16u > room) {
        why = "it needs more than the 640 KB of memory";
        return {};
    }
    uc_mem_write(cpu, linear(load, 0), bytes.data() + header, image);
    const std::uint32_t relocations = le16(bytes, 6);
    const std::uint32_t table = le16(bytes, 24);
    if (table + relocations * 4 > file_size) {
        why = "its relocation table lies past its end";
        return {};
    }
    for (std::uint32_t i = 0; i < relocations; ++i) {
        const std::uint16_t offset = le16(bytes, table + i * 4);
        const std::uint16_t segment = le16(bytes, table + i * 4 + 2);
        std::uint16_t word = 0;
        const std::uint32_t at = linear(static_cast<std::uint16_t>(load + segment), offset);
        uc_mem_read(cpu, at, &word, 2);
        word = static_cast<std::uint16_t>(word + load);
        uc_mem_write(cpu, at, &word, 2);
    }
    return {static_cast<std::uint16_t>(load + le16(bytes, 22)),
            le16(bytes, 20),
            static_cast<std::uint16_t>(load + le16(bytes, 14)),
            le16(bytes, 16)};
}

// The PSP: INT 20h at its start, the top of memory, the command tail.
void write_psp(uc_engine* cpu, const std::string& tail)
{
    std::uint8_t psp[256]{};
    psp[0] = 0xCD;
    psp[1] = 0x20;
    psp[2] = MEMORY_TOP_SEGMENT & 0xFF;
    psp[3] = MEMORY_TOP_SEGMENT >> 8;
    psp[0x80] = static_cast<std::uint8_t>(tail.size());
    std::memcpy(psp + 0x81, tail.data(), tail.size());
    psp[0x81 + tail.size()] = 0x0D;
    uc_mem_write(cpu, linear(PSP_SEGMENT, 0), psp, sizeof psp);
}

int report(const RunRequest& request, const std::string& what, bool line_open = false)
{
    std::fprintf(stderr, "%slumarca: run: %s: %s\n", line_open ? "\n" : "", request.program, what.c_str());
    return EXIT_EMULATOR;
}

// The CPU set up with the program loaded and every hook in place.
bool start_machine(Machine& machine, const std::vector<std::uint8_t>& bytes, const std::string& tail, std::string& why,
                   Loaded& start)
{
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &machine.cpu) != UC_ERR_OK ||
        uc_mem_map(machine.cpu, 0, MEMORY_SIZE, UC_PROT_ALL) != UC_ERR_OK) {
        why = "the CPU emulator could not be started";
        return false;
    }
    for (int number = 0; number < 256; ++number) {
        machine.vectors[number] = {DOS_SEGMENT, static_cast<std::uint16_t>(number)};
    }
    start = load_program(machine.cpu, bytes, machine.request->program, why);
    if (!why.empty()) {
        return false;
    }
    write_psp(machine.cpu, tail);
    uc_engine* cpu = machine.cpu;
    uc_hook hook;
    const bool hooked =
        uc_hook_add(cpu, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(on_in), &machine, 1, 0, UC_X86_INS_IN) ==
            UC_ERR_OK &&
        uc_hook_add(cpu, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(on_out), &machine, 1, 0, UC_X86_INS_OUT) ==
            UC_ERR_OK &&
        uc_hook_add(cpu, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &machine, 1, 0) == UC_ERR_OK &&
        uc_hook_add(cpu, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_instruction), &machine, 1, 0) == UC_ERR_OK;
    if (!hooked) {
        why = "the CPU emulator's hooks could not be set";
        return false;
    }
    write16(cpu, UC_X86_REG_DS, PSP_SEGMENT);
    write16(cpu, UC_X86_REG_ES, PSP_SEGMENT);
    write16(cpu, UC_X86_REG_SS, start.ss);
    write16(cpu, UC_X86_REG_SP, start.sp);
    write16(cpu, UC_X86_REG_CS, start.cs);
    write16(cpu, UC_X86_REG_IP, start.ip);
    return true;
}

// The line a board cut short under the program ends the run with, made
// before the run, as the fault's handler may only write it.
std::string cut_short_line;

[[noreturn]] void on_board_cut_short()
{
    write_error_raw(cut_short_line.data(), cut_short_line.size());
    _exit(EXIT_EMULATOR);
}

// The drives as given, C: the current folder where it is not.
bool give_drives(Machine& machine, const RunRequest& request)
{
    for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
        const char* folder = request.drives[drive] != nullptr ? request.drives[drive]
                             : drive == DRIVE_C               ? "."
                                                              : nullptr;
        std::string why;
        if (folder != nullptr && !machine.drives.give(drive, folder, why)) {
            std::fprintf(stderr, "lumarca: run: drive %c: %s: %s\n", 'A' + drive, folder, why.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int run_program(const RunRequest& request)
{
    // DOS's tail starts with the blank after the program's name.
    std::string tail;
    for (char** argument = request.arguments; *argument != nullptr; ++argument) {
        tail += ' ';
        tail += *argument;
    }
    if (tail.size() > TAIL_MAX) {
        std::fprintf(
            stderr, "lumarca: run: the command tail is %zu bytes, more than DOS's %zu\n", tail.size(), TAIL_MAX);
        return 2;
    }
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!read_whole(request.program, bytes, why)) {
        return report(request, why);
    }
    Machine machine;
    machine.request = &request;
    if (request.estimate != nullptr) {
        machine.estimate = std::make_unique<ClockEstimate>(*request.estimate);
    }
    if (const char* text = std::getenv("LUMARCA_ACCESS_NS");
        text != nullptr && !parse_access_ns(text, machine.access_ns)) {
        std::fprintf(stderr, "lumarca: LUMARCA_ACCESS_NS: %s%s\n", ACCESS_NS_FORM, text);
        return EXIT_EMULATOR;
    }
    if (!give_drives(machine, request)) {
        return EXIT_EMULATOR;
    }
    BoardPlace place{};
    const bool placed = request.board != nullptr ? named_board_place(request.board, place) : default_board_place(place);
    cut_short_line =
        std::string("lumarca: run: ") + (placed ? place.path : "the board") + ": " + BOARD_CUT_SHORT + "\n";
    guard_board_mapping(on_board_cut_short);
    Loaded start{};
    if (!start_machine(machine, bytes, tail, why, start)) {
        if (machine.cpu != nullptr) {
            uc_close(machine.cpu);
        }
        return report(request, why);
    }
    int code = lumarca_open(request.board, &machine.board);
    if (code == 0 && request.trace != nullptr && lumarca_trace(machine.board, request.trace) != 0) {
        // The library's words name a host's trace as kelvo's variable; here
        // it is the option's.
        const char* detail = lumarca_error_detail(machine.board);
        constexpr char LIBRARY_NAME[] = "LUMARCA_TRACE: ";
        if (std::strncmp(detail, LIBRARY_NAME, sizeof LIBRARY_NAME - 1) == 0) {
            detail += sizeof LIBRARY_NAME - 1;
        }
        std::fprintf(stderr, "lumarca: run: --trace: %s\n", detail);
        lumarca_close(machine.board);
        uc_close(machine.cpu);
        return EXIT_EMULATOR;
    }
    if (code != 0) {
        lumarca_close(machine.board);
        uc_close(machine.cpu);
        std::fprintf(stderr, "lumarca: run: the board: %s\n", lumarca_error_text(code));
        return EXIT_EMULATOR;
    }
    machine.break_pending = request.break_at == 0;
    machine.stack_segment = start.ss;
    machine.stack_top = start.sp;
    machine.lowest_sp = start.sp;
    machine.paced_until_ns = wait_for_pace(0);  // now
    struct stat output {
    }, error_stream{};
    machine.output_is_error_stream = fstat(STDOUT_FILENO, &output) == 0 && fstat(STDERR_FILENO, &error_stream) == 0 &&
                                     output.st_dev == error_stream.st_dev && output.st_ino == error_stream.st_ino;
    const uc_err error = uc_emu_start(machine.cpu, linear(start.cs, start.ip), 0, 0, 0);
    if (error != UC_ERR_OK && machine.fault.empty() && !machine.ended) {
        machine.fault = "at " + address(machine.cpu, 0) + ", " + uc_strerror(error);
    }
    if (machine.fault.empty() && !machine.ended) {
        machine.fault = "at " + address(machine.cpu, 0) + ", the CPU stopped without the program ending";
    }
    lumarca_close(machine.board);
    uc_close(machine.cpu);
    for (int descriptor : machine.files) {
        if (descriptor >= 0) {
            close(descriptor);
        }
    }
    // Each line of lumarca's own on a line of its own, whatever the
    // program left on the stream.
    bool line_open = machine.error_line_open;
    if (request.count) {
        std::fprintf(stderr,
                     "%slumarca: run: %s: %llu instructions\n",
                     line_open ? "\n" : "",
                     request.program,
                     static_cast<unsigned long long>(machine.executed));
        line_open = false;
    }
    if (machine.estimate) {
        std::fprintf(stderr,
                     "%slumarca: run: %s: %s\n",
                     line_open ? "\n" : "",
                     request.program,
                     machine.estimate->finish(machine.executed, machine.port_accesses).c_str());
        line_open = false;
    }
    if (request.stack) {
        std::fprintf(stderr,
                     "%slumarca: run: %s: the stack went %u bytes deep\n",
                     line_open ? "\n" : "",
                     request.program,
                     static_cast<unsigned>(machine.stack_top - machine.lowest_sp));
        line_open = false;
    }
    if (!machine.fault.empty() && !machine.ended) {
        return report(request, machine.fault, line_open);
    }
    return machine.status;
}
