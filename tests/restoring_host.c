/* restoring_host BOARD: a C host that draws on BOARD as draw_for_restore
 * does (tests/support/restore_drawing.h), then restores the board it
 * saved midway and closes it, for the library's test that kills it under
 * gdb at exact instructions inside lumarca_restore_state. Status 0 once
 * restored and closed; 1, said, where a call fails. */
#include "lumarca.h"
#include "support/restore_drawing.h"

#include <stdio.h>
#include <stdlib.h>

static int failed(const char* call, int code)
{
    fprintf(stderr, "restoring_host: %s: %s\n", call, lumarca_error_text(code));
    return 1;
}

int main(int argc, char** argv)
{
    lumarca_board* board = NULL;
    unsigned char* saved;
    int code;
    if (argc != 2) {
        fprintf(stderr, "usage: restoring_host BOARD\n");
        return 2;
    }
    if ((code = lumarca_open(argv[1], &board)) != LUMARCA_OK) {
        return failed("lumarca_open", code);
    }
    saved = malloc(lumarca_state_size());
    if (saved == NULL) {
        fprintf(stderr, "restoring_host: no memory for the saved board\n");
        return 1;
    }
    if ((code = draw_for_restore(board, saved)) != LUMARCA_OK) {
        return failed("drawing", code);
    }
    if ((code = lumarca_restore_state(board, saved, lumarca_state_size())) != LUMARCA_OK) {
        return failed("lumarca_restore_state", code);
    }
    lumarca_close(board);
    free(saved);
    return 0;
}
