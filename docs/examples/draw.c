/* A host of the Lumarca board: starts it as kelvo does, draws a colour
 * ramp through its ports, and reads the frame back.
 *   draw [BOARD]   (without BOARD, the board lumarca would use)
 * Build: cc draw.c $(pkg-config --cflags --libs lumarca) -o draw */
#include <lumarca.h>

#include <stdio.h>
#include <stdlib.h>

static const unsigned char REGISTERS[15][2] = {
    {0x00, 0x6B},
    {0x01, 0x50},
    {0x02, 0x5B},
    {0x03, 0x0E},
    {0x04, 0x1A},
    {0x05, 0x02},
    {0x06, 0x19},
    {0x07, 0x19},
    {0x08, 0x80},
    {0x09, 0x0F},
    {0x0C, 0xFF},
    {0x0D, 0xFF},
    {0x1B, 0x01},
    {0x1E, 0x8C},
    {0x1F, 0x00},
};

static int fail(const char* what, int code)
{
    fprintf(stderr, "draw: %s: %s\n", what, lumarca_error_text(code));
    return 1;
}

int main(int argc, char** argv)
{
    lumarca_board* board = NULL;
    int code = lumarca_open(argc > 1 ? argv[1] : NULL, &board);
    if (code != LUMARCA_OK) {
        return fail("cannot open the board", code);
    }
    /* The display registers, then mode 1 (drawing) and the text display. */
    for (int i = 0; i < 15 && code == LUMARCA_OK; ++i) {
        code = lumarca_out_byte(board, 0xD0, REGISTERS[i][0]);
        if (code == LUMARCA_OK) {
            code = lumarca_out_byte(board, 0xD2, REGISTERS[i][1]);
        }
    }
    if (code == LUMARCA_OK) {
        code = lumarca_out_byte(board, 0xDE, 1);
    }
    if (code == LUMARCA_OK) {
        code = lumarca_crt_bios(board, 0x0C);
    }
    /* A ramp: red across, green down, a pixel selected by column, then row. */
    for (unsigned y = 0; y < 400 && code == LUMARCA_OK; ++y) {
        for (unsigned x = 0; x < 640 && code == LUMARCA_OK; ++x) {
            code = lumarca_out_word(board, 0xD4, x);
            if (code == LUMARCA_OK)
                code = lumarca_out_word(board, 0xD6, y);
            if (code == LUMARCA_OK)
                code = lumarca_out_byte(board, 0xD8, x * 255 / 639);
            if (code == LUMARCA_OK)
                code = lumarca_out_byte(board, 0xDA, y * 255 / 399);
            if (code == LUMARCA_OK)
                code = lumarca_out_byte(board, 0xDC, 128);
        }
    }
    if (code != LUMARCA_OK) {
        lumarca_close(board);
        return fail("cannot draw", code);
    }
    unsigned char* frame = malloc(640 * 400 * 3);
    code = frame != NULL ? lumarca_read_frame(board, frame) : LUMARCA_ERROR_NULL_POINTER;
    const int right = code == LUMARCA_OK && frame[(399 * 640 + 639) * 3] == 255 &&
                      frame[(399 * 640 + 639) * 3 + 1] == 255 && frame[0] == 0 && frame[2] == 128;
    free(frame);
    lumarca_close(board);
    if (code != LUMARCA_OK) {
        return fail("cannot read the frame", code);
    }
    if (!right) {
        fputs("draw: the frame read back is not the ramp drawn\n", stderr);
        return 1;
    }
    return 0;
}
