/* busy_host BOARD PIXELS: a C host of the library that drives the board
 * every way an access can steer it (pixels, their clears, the registers
 * through the index, a saved state restored), untraced, then closes it.
 * Says nothing when all went well; an open refused is
 * "busy_host: BOARD: DETAIL" with status 1, and a refused call
 * "busy_host: CALL: DETAIL" with status 2. */
#include "lumarca.h"

#include <stdio.h>
#include <stdlib.h>

static lumarca_board* board = NULL;

static void check(int code, const char* call)
{
    if (code != LUMARCA_OK) {
        printf("busy_host: %s: %s\n", call, lumarca_error_detail(board));
        exit(2);
    }
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "busy_host BOARD PIXELS\n");
        return 2;
    }
    if (lumarca_open(argv[1], &board) != LUMARCA_OK) {
        fprintf(stderr, "busy_host: %s: %s\n", argv[1], lumarca_error_detail(NULL));
        return 1;
    }
    static unsigned char saved[2 * 1024 * 1024];
    if (lumarca_state_size() > sizeof saved) {
        return 2;
    }
    check(lumarca_save_state(board, saved, lumarca_state_size()), "save");
    const long pixels = atol(argv[2]);
    for (long i = 0; i < pixels; ++i) {
        unsigned value = 0;
        check(lumarca_out_word(board, 0xD4, (unsigned)(i * 7 % 640)), "column");
        check(lumarca_out_word(board, 0xD6, (unsigned)(i * 3 % 400)), "row");
        check(lumarca_out_byte(board, 0xD8, (unsigned)(i & 0xFF)), "red");
        check(lumarca_out_byte(board, 0xDA, (unsigned)(i >> 8 & 0xFF)), "green");
        check(lumarca_in_byte(board, 0xDC, &value), "blue");
        check(lumarca_out_byte(board, 0xD0, (unsigned)(i % 40)), "index");
        check(lumarca_out_byte(board, 0xD2, value), "data");
        if (i % 16 == 0) {
            check(lumarca_out_word(board, 0xD8, 0), "clear");
        }
        if (i % 4096 == 4095) {
            check(lumarca_restore_state(board, saved, lumarca_state_size()), "restore");
        }
    }
    lumarca_close(board);
    return 0;
}
