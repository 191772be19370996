/* The drawing a restore is tested on, shared by the host that the
 * library's test kills inside its restore (tests/restoring_host.c) and by
 * the test, which makes the same boards in memory: every row drawn, the
 * board saved into saved (lumarca_state_size() bytes), then every row
 * drawn again, so that the board before the restore and the saved one
 * differ in every row. Gives LUMARCA_OK or the first call's failure. */
#ifndef KELVO_TESTS_RESTORE_DRAWING_H
#define KELVO_TESTS_RESTORE_DRAWING_H

#include "lumarca.h"

#include <stddef.h>

static inline int draw_for_restore(lumarca_board* board, unsigned char* saved)
{
    unsigned pass;
    unsigned y;
    int code;
    for (pass = 0; pass < 2; ++pass) {
        if ((code = lumarca_out_byte(board, 0xD0, pass)) != LUMARCA_OK ||
            (code = lumarca_out_byte(board, 0xD2, 0x40 + pass)) != LUMARCA_OK) {
            return code;
        }
        for (y = 0; y < 400; ++y) {
            if ((code = lumarca_out_word(board, 0xD4, (y + pass * 7) % 640)) != LUMARCA_OK ||
                (code = lumarca_out_word(board, 0xD6, y)) != LUMARCA_OK ||
                (code = lumarca_out_byte(board, 0xD8 + 2 * pass, 1 + y % 200)) != LUMARCA_OK) {
                return code;
            }
        }
        if (pass == 0 && (code = lumarca_save_state(board, saved, lumarca_state_size())) != LUMARCA_OK) {
            return code;
        }
    }
    return LUMARCA_OK;
}

#endif
