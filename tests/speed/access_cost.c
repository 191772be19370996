/* access_cost N [TRACE]: N rounds of a pixel's five accesses on a board in
 * memory, recording its trace in TRACE where named, for the instruction
 * budget of one access through the library.
 * access_cost N check: N rounds of a write that changes no pixel (the
 * register index) and the display's check of the frame's generation after
 * it, for the check's budget. */
#include "lumarca.h"

#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    const long rounds = argc > 1 ? atol(argv[1]) : 0;
    const int check = argc > 2 && strcmp(argv[2], "check") == 0;
    lumarca_board* board = NULL;
    if (lumarca_open_memory(&board) != LUMARCA_OK ||
        (argc > 2 && !check && lumarca_trace(board, argv[2]) != LUMARCA_OK)) {
        return 1;
    }
    if (check) {
        const unsigned long long first = lumarca_frame_generation(board);
        int moved = 0;
        for (long i = 0; i < rounds; ++i) {
            moved |= lumarca_out_byte(board, 0xD0, (unsigned)(i & 0x1F)) != LUMARCA_OK ||
                     lumarca_frame_generation(board) != first;
        }
        lumarca_close(board);
        return moved;
    }
    int failed = 0;
    unsigned value = 0;
    for (long i = 0; i < rounds; ++i) {
        const unsigned x = (unsigned)(i % 640);
        failed |= lumarca_out_word(board, 0xD4, x);
        failed |= lumarca_out_word(board, 0xD6, (unsigned)(i / 640 % 400));
        failed |= lumarca_out_byte(board, 0xD8, x & 0xFF);
        failed |= lumarca_out_byte(board, 0xDA, 7);
        failed |= lumarca_in_byte(board, 0xDC, &value);
    }
    lumarca_close(board);
    return failed != 0;
}
