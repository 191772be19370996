/* trace_host MODE ...: a C host that records its boards' traces, for the
 * library's tests.
 *   two BOARD TRACE BOARD TRACE PIXELS   both boards traced at once, their
 *                                        pixels drawn in turn, then closed
 *   move BOARD TRACE TRACE PIXELS        PIXELS into the first trace, as
 *                                        many into the second, the trace
 *                                        stopped, as many more, then killed
 *   killed BOARD TRACE PIXELS            PIXELS traced, then killed
 *   refuse|drop BOARD TRACE PIXELS       PIXELS traced with that policy,
 *                                        then closed
 * A pixel of phase p is four accesses: the column, the row, red written
 * and red read back. Every access refused is written to standard output
 * as "access N: CODE", and lumarca_error_detail of the board after the
 * last pixel as "detail: WORDS". */
#include "lumarca.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static long accesses = 0;

static void check(int code)
{
    ++accesses;
    if (code != LUMARCA_OK) {
        printf("access %ld: %d\n", accesses, code);
    }
}

static void draw_pixel(lumarca_board* board, int phase, long i)
{
    unsigned value = 0;
    check(lumarca_out_word(board, 0xD4, (unsigned)(i % 640)));
    check(lumarca_out_word(board, 0xD6, (unsigned)((phase * 7 + i / 640) % 400)));
    check(lumarca_out_byte(board, 0xD8, (unsigned)((i + phase) & 0xFF)));
    check(lumarca_in_byte(board, 0xD8, &value));
}

static void draw(lumarca_board* board, int phase, long pixels)
{
    for (long i = 0; i < pixels; ++i) {
        draw_pixel(board, phase, i);
    }
}

static lumarca_board* traced_board(const char* path, const char* trace)
{
    lumarca_board* board = NULL;
    if (lumarca_open(path, &board) != LUMARCA_OK) {
        fprintf(stderr, "trace_host: %s: %s\n", path, lumarca_error_detail(NULL));
        exit(1);
    }
    if (lumarca_trace(board, trace) != LUMARCA_OK) {
        fprintf(stderr, "trace_host: %s: %s\n", trace, lumarca_error_detail(board));
        exit(1);
    }
    return board;
}

static void stop(lumarca_board* board)
{
    if (lumarca_trace(board, NULL) != LUMARCA_OK) {
        fprintf(stderr, "trace_host: stop: %s\n", lumarca_error_detail(board));
        exit(1);
    }
}

static void killed(void)
{
    fflush(stdout);
    raise(SIGKILL);
}

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "two") == 0 && argc == 7) {
        lumarca_board* first = traced_board(argv[2], argv[3]);
        lumarca_board* second = traced_board(argv[4], argv[5]);
        const long pixels = atol(argv[6]);
        for (long i = 0; i < pixels; ++i) {
            draw_pixel(first, 1, i);
            draw_pixel(second, 2, i);
        }
        lumarca_close(first);
        lumarca_close(second);
        return 0;
    }
    if (strcmp(mode, "move") == 0 && argc == 6) {
        lumarca_board* board = traced_board(argv[2], argv[3]);
        const long pixels = atol(argv[5]);
        draw(board, 1, pixels);
        if (lumarca_trace(board, argv[4]) != LUMARCA_OK) {
            fprintf(stderr, "trace_host: %s: %s\n", argv[4], lumarca_error_detail(board));
            return 1;
        }
        draw(board, 2, pixels);
        stop(board);
        draw(board, 3, pixels);
        stop(board); /* no trace: nothing to stop */
        killed();
    }
    if (strcmp(mode, "killed") == 0 && argc == 5) {
        lumarca_board* board = traced_board(argv[2], argv[3]);
        draw(board, 1, atol(argv[4]));
        killed();
    }
    const int refuse = strcmp(mode, "refuse") == 0;
    if ((refuse || strcmp(mode, "drop") == 0) && argc == 5) {
        lumarca_board* board = traced_board(argv[2], argv[3]);
        if (lumarca_trace_on_failure(board, refuse ? LUMARCA_TRACE_REFUSE : LUMARCA_TRACE_DROP) != LUMARCA_OK) {
            return 1;
        }
        draw(board, 1, atol(argv[4]));
        printf("detail: %s\n", lumarca_error_detail(board));
        lumarca_close(board);
        return 0;
    }
    fprintf(stderr, "trace_host: a mode and its files, as the comment at the top says\n");
    return 2;
}
