/* liblumarca: the simulated Lumarca display board, for programs that drive
 * it as kelvo does (an emulator of the PC-9801, say), on the same state
 * file that lumarca(1) shows, snapshots and replays.
 *
 * Every call returns 0 when done and a negative LUMARCA_ERROR_* code when
 * not; lumarca_error_text words it. The library never exits, prints or
 * installs a signal handler, and reads no environment variable but
 * LUMARCA_BOARD, XDG_RUNTIME_DIR and TMPDIR when asked for the board
 * lumarca would use.
 *
 * One board belongs to one thread at a time: calls on one board must not
 * overlap. Calls on different boards may. lumarca(3) says the rest. */
#ifndef LUMARCA_H
#define LUMARCA_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lumarca_board lumarca_board;

enum {
    LUMARCA_OK = 0,
    LUMARCA_ERROR_NO_BOARD = -1,     /* a null board */
    LUMARCA_ERROR_CLOSED = -2,       /* a board already closed */
    LUMARCA_ERROR_PORT = -3,         /* a port, or a width at a port, the board has not */
    LUMARCA_ERROR_VALUE = -4,        /* a value out of range, or a CRT BIOS function there is not */
    LUMARCA_ERROR_NULL_POINTER = -5, /* a null pointer where one is needed */
    LUMARCA_ERROR_UNUSABLE = -6,     /* a file that is no board, or a board that cannot be used */
    LUMARCA_ERROR_FILE = -7,         /* a file could not be opened, read or written */
    LUMARCA_ERROR_BUSY = -8          /* another board of this process already records its trace */
};

/* The board at path, or with path NULL the board lumarca would use; made,
 * powered on, where there is none. It is held as a kelvo run holds it:
 * another program that draws on it waits until it is closed (this call
 * waits likewise), and lumarca's watchers see every access at once. */
int lumarca_open(const char* path, lumarca_board** board);
/* A private board in memory, powered on, with no file. */
int lumarca_open_memory(lumarca_board** board);
/* Lets the board go; its file keeps what was drawn. A closed board's
 * handle may still be passed (LUMARCA_ERROR_CLOSED) until a later open
 * takes it up again. NULL is let be. */
void lumarca_close(lumarca_board* board);

/* One access each, carried out at once: ports 0x00D0 to 0x00DE as the
 * board has them (lumarca(3) lists them), values of 8 or 16 bits. */
int lumarca_out_byte(lumarca_board* board, unsigned port, unsigned value);
int lumarca_out_word(lumarca_board* board, unsigned port, unsigned value);
int lumarca_in_byte(lumarca_board* board, unsigned port, unsigned* value);
/* The PC-9801 CRT BIOS (INT 18h): 0x0C starts the text display, 0x0D
 * stops it, 0x41 stops the graphics display. */
int lumarca_crt_bios(lumarca_board* board, unsigned function);

/* The frame, 640 x 400 pixels of red, green and blue, top row first, into
 * rgb (640 * 400 * 3 bytes). */
int lumarca_read_frame(const lumarca_board* board, unsigned char* rgb);

/* Records every access and CRT BIOS call from now on, appended to the
 * trace at path as LUMARCA_TRACE records a kelvo run (lumarca(1) says the
 * format); each is written out before the board takes it. One board of a
 * process at a time. */
int lumarca_trace(lumarca_board* board, const char* path);

/* What a code means, in a few words; "unknown code" for one not above. */
const char* lumarca_error_text(int code);
/* The library's version, as "0.3". */
const char* lumarca_version(void);

#ifdef __cplusplus
}
#endif

#endif
