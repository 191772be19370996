/* A writer at the reader's every step, loaded into a reader of the board
 * (lumarca status, snapshot) with LD_PRELOAD: before each pread the reader
 * makes, the board is changed, so that no two of the reader's reads find
 * it the same, however the machine schedules them.
 *   WRITER_BESIDE=answers  one access through the library (a word to the
 *                          column's port), which answers a reader's
 *                          request as every access does
 *   WRITER_BESIDE=never    the board's count of byte writes raised in the
 *                          file, as a writer that never answers does
 * WRITER_BOARD names the board; at the end the count of the reader's
 * reads of the whole board, one a try, is written to WRITER_TRIES. */
#define _GNU_SOURCE
#include "lumarca.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* Where the count of byte writes lies in the file, and how large one read
 * of the whole board is at least. */
enum { BYTE_WRITES_AT = 56, WHOLE_READ = 500000 };

typedef ssize_t (*pread_call)(int, void*, size_t, off_t);
typedef ssize_t (*pwrite_call)(int, const void*, size_t, off_t);

static __thread int inside = 0;
static lumarca_board* board = NULL;
static int raw_board = -1;
static long tries = 0;
static unsigned column = 0;

static void change_board(void)
{
    const char* mode = getenv("WRITER_BESIDE");
    const char* path = getenv("WRITER_BOARD");
    if (mode == NULL || path == NULL) {
        return;
    }
    if (strcmp(mode, "answers") == 0) {
        if (board == NULL && lumarca_open(path, &board) != LUMARCA_OK) {
            fprintf(stderr, "writer_beside: %s\n", lumarca_error_detail(NULL));
            _exit(99);
        }
        if (lumarca_out_word(board, 0xD4, column++ % 640) != LUMARCA_OK) {
            _exit(99);
        }
    } else if (strcmp(mode, "never") == 0) {
        static pread_call real_pread = NULL;
        static pwrite_call real_pwrite = NULL;
        if (raw_board < 0) {
            raw_board = open(path, O_RDWR | O_CLOEXEC);
            real_pread = (pread_call)dlsym(RTLD_NEXT, "pread");
            real_pwrite = (pwrite_call)dlsym(RTLD_NEXT, "pwrite");
        }
        uint64_t count = 0;
        if (raw_board < 0 || real_pread(raw_board, &count, sizeof count, BYTE_WRITES_AT) != sizeof count) {
            _exit(99);
        }
        ++count;
        if (real_pwrite(raw_board, &count, sizeof count, BYTE_WRITES_AT) != sizeof count) {
            _exit(99);
        }
    }
}

static ssize_t beside(const char* name, int descriptor, void* bytes, size_t size, off_t offset)
{
    static pread_call real = NULL;
    if (real == NULL) {
        real = (pread_call)dlsym(RTLD_NEXT, name);
    }
    if (!inside) {
        inside = 1;
        change_board();
        inside = 0;
        tries += offset == 0 && size >= WHOLE_READ ? 1 : 0;
    }
    return real(descriptor, bytes, size, offset);
}

ssize_t pread(int descriptor, void* bytes, size_t size, off_t offset)
{
    return beside("pread", descriptor, bytes, size, offset);
}

ssize_t pread64(int descriptor, void* bytes, size_t size, off_t offset)
{
    return beside("pread64", descriptor, bytes, size, offset);
}

__attribute__((destructor)) static void say_tries(void)
{
    const char* path = getenv("WRITER_TRIES");
    FILE* file = path != NULL ? fopen(path, "w") : NULL;
    if (file != NULL) {
        fprintf(file, "%ld\n", tries);
        fclose(file);
    }
}
