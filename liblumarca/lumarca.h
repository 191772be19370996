/* liblumarca: the simulated Lumarca display board, for programs that drive
 * it as kelvo does (an emulator of the PC-9801, say), on the same state
 * file that lumarca(1) shows, snapshots and replays.
 *
 * Every call returns 0 when done and a negative LUMARCA_ERROR_* code when
 * not; lumarca_error_text words it, lumarca_error_detail says why. The
 * library never exits, prints or installs a signal handler, and reads no
 * environment variable but LUMARCA_BOARD, XDG_RUNTIME_DIR and TMPDIR when
 * asked for the board lumarca would use.
 *
 * Calls on different boards may overlap, on any threads. On one board,
 * the frame's readers (lumarca_frame_generation, lumarca_changed_rows,
 * lumarca_changed_row_ranges, lumarca_read_frame, lumarca_read_frame_as,
 * lumarca_read_rows_as), lumarca_get_status, lumarca_get_status_sized and
 * lumarca_save_state may run on one display thread while another makes
 * the accesses (lumarca_out_byte, _out_word, _in_byte, lumarca_crt_bios);
 * no other calls on one board may overlap. lumarca(3) says the rest.
 *
 * The header is C99 and C++11, and compiles as either with
 * -pedantic-errors. */
#ifndef LUMARCA_H
#define LUMARCA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own version, apart from kelvo's: the minor number grows
 * with every call added, the major one (the soname's) only when one is
 * taken away or changed. */
#define LUMARCA_MAKE_VERSION(major, minor, patch) ((major)*10000 + (minor)*100 + (patch))
#define LUMARCA_VERSION_MAJOR 0
#define LUMARCA_VERSION_MINOR 6
#define LUMARCA_VERSION_PATCH 0
#define LUMARCA_VERSION LUMARCA_MAKE_VERSION(LUMARCA_VERSION_MAJOR, LUMARCA_VERSION_MINOR, LUMARCA_VERSION_PATCH)

typedef struct lumarca_board lumarca_board;

enum lumarca_code {
    LUMARCA_OK = 0,
    LUMARCA_ERROR_NO_BOARD = -1,     /* a null board */
    LUMARCA_ERROR_CLOSED = -2,       /* a board already closed */
    LUMARCA_ERROR_PORT = -3,         /* a port, or a width at a port, the board has not */
    LUMARCA_ERROR_VALUE = -4,        /* a value out of range, or a CRT BIOS function there is not */
    LUMARCA_ERROR_NULL_POINTER = -5, /* a null pointer where one is needed */
    LUMARCA_ERROR_UNUSABLE = -6,     /* a file that is no board, or a board that cannot be used */
    LUMARCA_ERROR_FILE = -7,         /* a file could not be opened, read or written */
    LUMARCA_ERROR_BUSY = -8          /* a board held already */
};

/* The board at path, or with path NULL the board lumarca would use; made,
 * powered on, where there is none. It is held as a kelvo run holds it:
 * another program that draws on it waits until it is closed, and this call
 * waits likewise for another program that holds it; a board this process
 * holds already is LUMARCA_ERROR_BUSY at once. lumarca's watchers see
 * every access at once. */
int lumarca_open(const char* path, lumarca_board** board);
/* As lumarca_open, waiting at most milliseconds (0: not at all) for
 * another program that holds the board, then LUMARCA_ERROR_BUSY. */
int lumarca_open_wait(const char* path, int milliseconds, lumarca_board** board);
/* A private board in memory, powered on, with no file. */
int lumarca_open_memory(lumarca_board** board);
/* Lets the board go; its file keeps what was drawn. A closed board's
 * handle may still be passed (LUMARCA_ERROR_CLOSED): it is never taken
 * for another board. NULL is let be. */
void lumarca_close(lumarca_board* board);

/* One access each, carried out at once: ports 0x00D0 to 0x00DE as the
 * board has them (lumarca_port_info, lumarca(3)), values of 8 or 16 bits. */
int lumarca_out_byte(lumarca_board* board, unsigned port, unsigned value);
int lumarca_out_word(lumarca_board* board, unsigned port, unsigned value);
int lumarca_in_byte(lumarca_board* board, unsigned port, unsigned* value);
/* The PC-9801 CRT BIOS (INT 18h): 0x0C starts the text display, 0x0D
 * stops it, 0x40 starts the graphics display, 0x41 stops it. */
int lumarca_crt_bios(lumarca_board* board, unsigned function);

/* The board reset, as one step of its own (in its trace too, as lumarca(1)
 * says): LUMARCA_POWER_ON leaves it as just switched on, as lumarca reset
 * makes it (frame black, registers, mode, selection and counts 0, the
 * displays shown); LUMARCA_BUS_RESET is the host machine's reset line,
 * which clears the registers, the register index, the mode and the
 * selection, shows the displays, and keeps the frame and the counts.
 * Since 0.6. */
enum { LUMARCA_POWER_ON = 0, LUMARCA_BUS_RESET = 1 };
int lumarca_reset(lumarca_board* board, int kind);

/* The accesses a port takes, as bits in widths; LUMARCA_ERROR_PORT for a
 * port the board has not. */
enum { LUMARCA_WRITE_BYTE = 1, LUMARCA_WRITE_WORD = 2, LUMARCA_READ_BYTE = 4 };
int lumarca_port_info(unsigned port, unsigned* widths);

/* The frame, 640 x 400 pixels of red, green and blue, top row first, into
 * rgb (640 * 400 * 3 bytes). */
int lumarca_read_frame(const lumarca_board* board, unsigned char* rgb);
/* The frame in a pixel format of these, its rows pitch bytes apart (at
 * least a row's bytes): red, green and blue bytes; a 32-bit word
 * 0x00RRGGBB; a 16-bit word of 5, 6 and 5 bits, red highest. */
enum { LUMARCA_FORMAT_RGB24 = 0, LUMARCA_FORMAT_XRGB8888 = 1, LUMARCA_FORMAT_RGB565 = 2 };
int lumarca_read_frame_as(const lumarca_board* board, int format, unsigned pitch, void* pixels);
/* A number that grows whenever a pixel or a display changes, and only
 * then (a write of the value a channel holds, or of the register index,
 * the mode or the selection, leaves it); 0 for a board not open. */
unsigned long long lumarca_frame_generation(const lumarca_board* board);
/* The rows changed since generation since, rows *first to *end - 1
 * (*first == *end where none); since 0 gives every row. */
int lumarca_changed_rows(const lumarca_board* board, unsigned long long since, unsigned* first, unsigned* end);
/* The same as ranges of rows, first to end - 1, in order, at most room of
 * them at ranges (room at least 1), *count of them given: where more
 * ranges changed, the last one given reaches to the last row changed.
 * Since 0.6. */
struct lumarca_rows {
    unsigned first, end;
};
int lumarca_changed_row_ranges(const lumarca_board* board, unsigned long long since, struct lumarca_rows* ranges,
                               unsigned room, unsigned* count);
/* Rows first to end - 1 of the frame alone, in format, the row first at
 * pixels and each next pitch bytes on (at least a row's bytes); first <=
 * end <= 400. Since 0.6. */
int lumarca_read_rows_as(const lumarca_board* board, int format, unsigned first, unsigned end, void* pixels,
                         unsigned pitch);

/* The board's settings, as the accesses and the CRT BIOS leave them. */
struct lumarca_status {
    unsigned mode;                                           /* the mode byte last written */
    unsigned text_display;                                   /* 1 shown, 0 stopped */
    unsigned graphics_display;                               /* 1 shown, 0 stopped */
    unsigned char registers[32];                             /* as written through 0x00D2 */
    unsigned register_index;                                 /* the register the next write to 0x00D2 sets */
    unsigned column, row;                                    /* the selection, as written */
    unsigned long long byte_writes, word_writes, byte_reads; /* accesses made */
};
int lumarca_get_status(const lumarca_board* board, struct lumarca_status* status);
/* As lumarca_get_status, for the struct as the host's header has it: size
 * is sizeof(struct lumarca_status) where the host was built. Only size
 * bytes are written: fields a later header adds are 0 from a library that
 * predates them, and a host built before them is given none. A size below
 * the first struct's is LUMARCA_ERROR_VALUE. Since 0.6. */
int lumarca_get_status_sized(const lumarca_board* board, struct lumarca_status* status, size_t size);
/* The whole board, frame included, as a byte string of lumarca_state_size
 * bytes that lumarca_restore_state takes back, its numbers little-endian
 * on every host. A state saved by this library loads in every later one
 * that has its format; one of another format, of another size or with a
 * field out of its range (a display neither 0 nor 1) is
 * LUMARCA_ERROR_VALUE, the board left as it was. */
size_t lumarca_state_size(void);
int lumarca_save_state(const lumarca_board* board, void* bytes, size_t size);
int lumarca_restore_state(lumarca_board* board, const void* bytes, size_t size);

/* Records every access and CRT BIOS call from now on, appended to the
 * trace at path as LUMARCA_TRACE records a kelvo run (lumarca(1) says the
 * format). The lines gather in a buffer of the board's own and are written
 * out as it fills, when the trace ends and when the board is closed; each
 * board of a process may record a trace of its own. A board that records
 * one already ends it whole and goes on in the trace at path; path NULL
 * ends the board's trace whole (0 where it records none). lumarca(3) says
 * what a trace holds when its host is killed. */
int lumarca_trace(lumarca_board* board, const char* path);
/* What an access does when its trace cannot be written (a full disk, say):
 * LUMARCA_TRACE_REFUSE, as from the start, refuses it (LUMARCA_ERROR_FILE),
 * and the later ones until the trace can be written again;
 * LUMARCA_TRACE_DROP ends the trace at its last whole line written and
 * makes the access and all later ones untraced, lumarca_error_detail
 * saying why the trace was dropped. */
enum { LUMARCA_TRACE_REFUSE = 0, LUMARCA_TRACE_DROP = 1 };
int lumarca_trace_on_failure(lumarca_board* board, int policy);

/* What a code means, in a few words; "unknown code" for one not above. */
const char* lumarca_error_text(int code);
/* Why the board's last access, CRT BIOS call, reset, restore or trace
 * call failed, with the system's words where it had some; with board
 * NULL, why this thread's last call failed that keeps no words in a
 * board: an open, a call given a null or closed handle,
 * lumarca_port_info, and the calls that may run beside the accesses. ""
 * where nothing failed. Kept until the next failure. */
const char* lumarca_error_detail(const lumarca_board* board);
/* The library's version, as "0.6.0": LUMARCA_VERSION_MAJOR, _MINOR and
 * _PATCH of the library in use. */
const char* lumarca_version(void);
/* The same as a number, LUMARCA_VERSION of the library in use (600 for
 * 0.6.0), to compare with the LUMARCA_VERSION a host was built with.
 * Since 0.6. */
int lumarca_version_number(void);

#ifdef __cplusplus
}
#endif

#endif
