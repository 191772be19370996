#include "bitmap/decode.hpp"

#include "bitmap/color_table.hpp"
#include "bitmap/headers.hpp"
#include "bitmap/pixel_format.hpp"
#include "board/board.hpp"
#include "driver/cut16.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"
#include "render/palette_chart.hpp"
#include "render/placement.hpp"
#include "render/rows.hpp"

void decode_bitmap(InputFile* stream)
{
    BitmapLayout layout;
    read_bitmap_headers(stream, layout);
    note_standard_output();
    if (view_options.no_display != 0) {
        return;
    }
    read_pixel_format(stream, layout);
    // Deliberate: the board is started twice, before and after the colour
    // table, so a run writes the registers (and clears the frame) twice; the
    // recorded traces and the board's counters count on both.
    board_start();
    read_color_table(stream, layout);
    note_standard_output();
    board_start();
    const PlacementOffsets offsets = compute_placement_offsets(layout);
    decode_rows(stream, layout, offsets.x_offset, offsets.y_offset);
    if (view_options.palette_chart != 0) {
        draw_palette_chart(cut16(layout.color_count));
    }
}
