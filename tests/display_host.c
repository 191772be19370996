/* display_host FRAMES: a correct host of the board's calls on two threads,
 * as an emulator has them: a display thread shows FRAMES frames, reading
 * what changed, the status and a saved state, as lumarca(3) lets it, while
 * the CPU's thread makes pixels' accesses until it is done; for the
 * threads' checkers (helgrind, the thread sanitizer) with the library's
 * suppressions. */

#include <lumarca.h>

#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>

static lumarca_board* board;
static long frames;
static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
static int shown_all;

static int all_shown(void)
{
    pthread_mutex_lock(&guard);
    const int done = shown_all;
    pthread_mutex_unlock(&guard);
    return done;
}

static void* display(void* unused)
{
    (void)unused;
    static unsigned char rows[640 * 400 * 4];
    unsigned char* state = malloc(lumarca_state_size());
    unsigned long long shown = 0;
    int failed = state == NULL;
    for (long frame = 0; frame < frames && !failed; ++frame) {
        // Each frame once the CPU's thread has drawn since the last.
        unsigned long long now = lumarca_frame_generation(board);
        while (now == shown) {
            sched_yield(); /* the CPU's thread's turn */
            now = lumarca_frame_generation(board);
        }
        struct lumarca_rows ranges[4];
        unsigned count = 0;
        struct lumarca_status status;
        failed |= lumarca_changed_row_ranges(board, shown, ranges, 4, &count) != LUMARCA_OK;
        for (unsigned i = 0; i < count && !failed; ++i) {
            failed |= lumarca_read_rows_as(
                          board, LUMARCA_FORMAT_XRGB8888, ranges[i].first, ranges[i].end, rows, 640 * 4) != LUMARCA_OK;
        }
        failed |= lumarca_get_status_sized(board, &status, sizeof status) != LUMARCA_OK;
        failed |= lumarca_save_state(board, state, lumarca_state_size()) != LUMARCA_OK;
        shown = now;
    }
    free(state);
    pthread_mutex_lock(&guard);
    shown_all = 1;
    pthread_mutex_unlock(&guard);
    return failed ? "failed" : NULL;
}

int main(int argc, char** argv)
{
    frames = argc > 1 ? atol(argv[1]) : 0;
    if (lumarca_open_memory(&board) != LUMARCA_OK) {
        return 1;
    }
    pthread_t thread;
    if (pthread_create(&thread, NULL, display, NULL) != 0) {
        return 1;
    }
    int failed = 0;
    for (long i = 0; !all_shown(); ++i) {
        failed |= lumarca_out_word(board, 0xD4, (unsigned)(i % 640));
        failed |= lumarca_out_word(board, 0xD6, (unsigned)(i / 640 % 400));
        failed |= lumarca_out_byte(board, 0xD8, (unsigned)(i & 0xFF));
        failed |= lumarca_crt_bios(board, i % 2 == 0 ? 0x0C : 0x0D);
    }
    void* shown = NULL;
    pthread_join(thread, &shown);
    lumarca_close(board);
    if (failed != 0 || shown != NULL) {
        fputs("display_host: a call failed\n", stderr);
        return 1;
    }
    return 0;
}
