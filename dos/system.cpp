// The viewer's system on MS-DOS: a file by handle, the console by INT 21h
// 40h, the break by INT 23h, a critical error failing its call by INT 24h,
// the end by INT 21h 4Ch.
#include "board/system.hpp"
#include "dos/dos.hpp"

#include <stdarg.h>
#include <stdint.h>

extern "C" void dos_break_entry();
extern "C" void dos_critical_error_entry();
// The constructors of static objects, in the data segment (kelvo.ld).

namespace {

constexpr int BREAK_NUMBER = 2;  // as SIGINT is numbered, for the viewer's handler

constexpr uint8_t BREAK_VECTOR = 0x23;
constexpr uint8_t CRITICAL_ERROR_VECTOR = 0x24;

// A vector as DOS gives it and takes it.
struct Vector {
    uint16_t segment;
    uint16_t offset;
};
// The old INT 23h and INT 24h, given back at the end.
Vector old_break_vector{};
Vector old_critical_error_vector{};
bool vectors_set = false;
// Set where Linux holds the ending signals: a break then does nothing.
bool breaks_held = false;

const char* output_fault = nullptr;

void note_write(uint16_t handle, const char* bytes, uint16_t length)
{
    DosRegisters call;
    call.ax = 0x4000;
    call.bx = handle;
    call.cx = length;
    call.dx = data_offset(bytes);
    const bool done = dos_call(call);
    if (handle == DOS_OUTPUT && output_fault == nullptr) {
        if (!done) {
            output_fault = "Bad file number";
        } else if (call.ax != length) {
            output_fault = "No space left on device";
        }
    }
}

// Standard output, held back in a file; the console is written at once.
struct HeldOutput {
    bool console = true;
    uint16_t length = 0;
    char bytes[512];
};
HeldOutput held_output;

// Text written in pieces, each line feed as CR LF.
class TextWriter {
public:
    explicit TextWriter(uint16_t handle) : handle_(handle) {}
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;
    ~TextWriter() { flush(); }
    void put(char c)
    {
        if (c == '\n') {
            add('\r');
        }
        add(c);
    }
    void put(const char* text)
    {
        while (*text != '\0') {
            put(*text++);
        }
    }

private:
    void add(char c)
    {
        if (handle_ == DOS_OUTPUT && !held_output.console) {
            if (held_output.length == sizeof held_output.bytes) {
                flush_output();
            }
            held_output.bytes[held_output.length++] = c;
            return;
        }
        if (length_ == sizeof bytes_) {
            flush();
        }
        bytes_[length_++] = c;
    }
    void flush()
    {
        if (length_ != 0) {
            note_write(handle_, bytes_, length_);
            length_ = 0;
        }
    }
    uint16_t handle_;
    uint16_t length_ = 0;
    char bytes_[128];
};

TextWriter& error_writer_after_output(TextWriter& writer)
{
    flush_output();
    return writer;
}

// printf's conversions as the viewer's texts use them: d, u, X, s, c, with
// the flags - and 0, a width, and l.
template <typename Sink>
void format_into(Sink& sink, const char* format, va_list arguments)
{
    for (; *format != '\0'; ++format) {
        if (*format != '%') {
            sink.put(*format);
            continue;
        }
        ++format;
        bool left = false;
        char pad = ' ';
        for (; *format == '-' || *format == '0'; ++format) {
            if (*format == '-') {
                left = true;
            } else {
                pad = '0';
            }
        }
        int width = 0;
        for (; *format >= '0' && *format <= '9'; ++format) {
            width = width * 10 + (*format - '0');
        }
        const bool is_long = *format == 'l';
        if (is_long) {
            ++format;
        }
        char digits[12];
        int length = 0;
        const char* text = digits;
        bool negative = false;
        switch (*format) {
        case 'd':
        case 'u':
        case 'X':
        case 'x': {
            uint32_t value;
            if (*format == 'd') {
                const int32_t signed_value = is_long ? va_arg(arguments, long) : va_arg(arguments, int);
                negative = signed_value < 0;
                value = negative ? 0u - static_cast<uint32_t>(signed_value) : static_cast<uint32_t>(signed_value);
            } else {
                value = is_long ? va_arg(arguments, unsigned long) : va_arg(arguments, unsigned);
            }
            const uint32_t base = *format == 'X' || *format == 'x' ? 16 : 10;
            const char* const figures = *format == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
            char reversed[12];
            int count = 0;
            do {
                reversed[count++] = figures[value % base];
                value /= base;
            } while (value != 0);
            if (negative) {
                digits[length++] = '-';
            }
            while (count > 0) {
                digits[length++] = reversed[--count];
            }
            break;
        }
        case 's':
            text = va_arg(arguments, const char*);
            while (text[length] != '\0') {
                ++length;
            }
            pad = ' ';
            break;
        case 'c':
            digits[length++] = static_cast<char>(va_arg(arguments, int));
            break;
        case '\0':
            return;
        default:
            digits[length++] = *format;
            break;
        }
        int fill = width > length ? width - length : 0;
        if (!left && pad == '0' && negative) {
            sink.put(*text++);
            --length;
        }
        for (; !left && fill > 0; --fill) {
            sink.put(pad);
        }
        for (int i = 0; i < length; ++i) {
            sink.put(text[i]);
        }
        for (; fill > 0; --fill) {
            sink.put(' ');
        }
    }
}

class TextBuffer {
public:
    TextBuffer(char* text, size_t size) : text_(text), size_(size) {}
    void put(char c)
    {
        if (length_ + 1 < size_) {
            text_[length_++] = c;
        }
    }
    ~TextBuffer()
    {
        if (size_ != 0) {
            text_[length_] = '\0';
        }
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

private:
    char* text_;
    size_t size_;
    size_t length_ = 0;
};

[[noreturn]] void end_with(int status)
{
    flush_output();
    restore_vectors();
    DosRegisters call;
    call.ax = static_cast<uint16_t>(0x4C00 | (status & 0xFF));
    dos_call(call);
    __builtin_unreachable();
}

uint16_t code_segment()
{
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}

void set_vector(uint8_t number, Vector vector)
{
    asm volatile("pushw %%ds\n\tmovw %%cx, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(static_cast<uint16_t>(0x2500 | number)), "c"(vector.segment), "d"(vector.offset)
                 : "memory");
}

Vector vector_of(uint8_t number)
{
    uint16_t offset;
    uint16_t segment;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%cx\n\tpopw %%es"
                 : "=b"(offset), "=c"(segment)
                 : "a"(static_cast<uint16_t>(0x3500 | number)));
    return {segment, offset};
}

Vector entry_of(void (*entry)()) { return {code_segment(), data_offset(reinterpret_cast<const void*>(entry))}; }

}  // namespace

// The one file the viewer reads, by its DOS handle, through the viewer's
// buffer.
struct InputFile {
    uint16_t handle;
    char* buffer;
    size_t size;
    size_t at;
    size_t end;
    uint32_t position;  // in the file, of the buffer's end
    bool ended;
};

namespace {
InputFile the_file;
}

bool dos_call(DosRegisters& registers)
{
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(registers.ax), "+b"(registers.bx), "+c"(registers.cx), "+d"(registers.dx), "=@ccc"(carry)
                 :
                 : "memory", "si", "di");
    return !carry;
}

void flush_output()
{
    if (held_output.length != 0) {
        note_write(DOS_OUTPUT, held_output.bytes, held_output.length);
        held_output.length = 0;
    }
}

void restore_vectors()
{
    if (vectors_set) {
        vectors_set = false;
        set_vector(CRITICAL_ERROR_VECTOR, old_critical_error_vector);
        set_vector(BREAK_VECTOR, old_break_vector);
    }
}

extern "C" void dos_break()
{
    if (!breaks_held) {
        on_user_break(BREAK_NUMBER);
    }
}

bool start_process()
{
    DosRegisters device;
    device.ax = 0x4400;
    device.bx = DOS_OUTPUT;
    held_output.console = !dos_call(device) || (device.dx & 0x80) != 0;

    old_break_vector = vector_of(BREAK_VECTOR);
    old_critical_error_vector = vector_of(CRITICAL_ERROR_VECTOR);
    vectors_set = true;
    set_vector(BREAK_VECTOR, entry_of(&dos_break_entry));
    set_vector(CRITICAL_ERROR_VECTOR, entry_of(&dos_critical_error_entry));
    return true;
}

InputFile* open_input(const char* name, char* buffer, size_t size)
{
    DosRegisters call;
    call.ax = 0x3D00;
    call.dx = data_offset(name);
    if (!dos_call(call)) {
        return nullptr;
    }
    the_file = InputFile{call.ax, buffer, size, 0, 0, 0, false};
    return &the_file;
}

size_t read_input(InputFile* file, void* bytes, size_t size)
{
    char* to = static_cast<char*>(bytes);
    size_t done = 0;
    while (done < size) {
        if (file->at == file->end) {
            DosRegisters call;
            call.ax = 0x3F00;
            call.bx = file->handle;
            call.cx = static_cast<uint16_t>(file->size);
            call.dx = data_offset(file->buffer);
            if (!dos_call(call)) {
                break;
            }
            if (call.ax == 0) {
                file->ended = true;
                break;
            }
            file->at = 0;
            file->end = call.ax;
            file->position += call.ax;
        }
        // What the block holds of the request, copied at once.
        const size_t held = file->end - file->at;
        const size_t taken = held < size - done ? held : size - done;
        __builtin_memcpy(to + done, file->buffer + file->at, taken);
        done += taken;
        file->at += taken;
    }
    return done;
}

bool seek_input(InputFile* file, long offset, SeekFrom from)
{
    uint32_t target = static_cast<uint32_t>(offset);
    if (from == SeekFrom::current) {
        const uint32_t now = file->position - static_cast<uint32_t>(file->end - file->at);
        if (offset < 0 && static_cast<uint32_t>(-offset) > now) {
            return false;
        }
        target = now + static_cast<uint32_t>(offset);
    }
    DosRegisters call;
    call.ax = 0x4200;
    call.bx = file->handle;
    call.cx = static_cast<uint16_t>(target >> 16);
    call.dx = static_cast<uint16_t>(target);
    if (!dos_call(call)) {
        return false;
    }
    file->at = file->end = 0;
    file->position = target;
    file->ended = false;
    return true;
}

bool input_ended(InputFile* file) { return file->ended; }

void close_input(InputFile* file)
{
    DosRegisters call;
    call.ax = 0x3E00;
    call.bx = file->handle;
    dos_call(call);
}

void write_output(const char* text)
{
    TextWriter writer(DOS_OUTPUT);
    writer.put(text);
}

void write_error(const char* text)
{
    TextWriter writer(DOS_ERROR);
    error_writer_after_output(writer).put(text);
}

void print_output(const char* format, ...)
{
    TextWriter writer(DOS_OUTPUT);
    va_list arguments;
    va_start(arguments, format);
    format_into(writer, format, arguments);
    va_end(arguments);
}

void print_error(const char* format, ...)
{
    TextWriter writer(DOS_ERROR);
    va_list arguments;
    va_start(arguments, format);
    format_into(error_writer_after_output(writer), format, arguments);
    va_end(arguments);
}

void format_text(char* text, size_t size, const char* format, ...)
{
    TextBuffer buffer(text, size);
    va_list arguments;
    va_start(arguments, format);
    format_into(buffer, format, arguments);
    va_end(arguments);
}

void write_error_now(const char* text, size_t length)
{
    TextWriter writer(DOS_ERROR);
    error_writer_after_output(writer);
    for (size_t i = 0; i < length; ++i) {
        writer.put(text[i]);
    }
}

void note_output_lost() {}

const char* output_lost_reason()
{
    flush_output();
    return output_fault;
}

void hold_ending_signals() { breaks_held = true; }

void with_ending_signals_held(void (*work)(void*), void* context)
{
    const bool before = breaks_held;
    breaks_held = true;
    work(context);
    breaks_held = before;
}

void end_by_signal(int signal_number) { end_with(128 + signal_number); }

void raise_held_signal(int signal_number)
{
    on_user_break(signal_number);
    end_with(128 + signal_number);
}

void exit_process(int status) { end_with(status); }

void exit_process_now(int status) { end_with(status); }
