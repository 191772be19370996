#include "render/placement.hpp"

#include "board/board.hpp"
#include "board/system.hpp"
#include "driver/cut16.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"

namespace {

// Position or length on the screen: multiplied by the zoom and cut to 16
// bits, then halved for quarter size, truncating toward zero.
int16_t scaled(const Placement& placement, int value)
{
    const auto zoomed = cut16(placement.zoom * value);
    return placement.quarter_size ? cut16(zoomed / 2) : zoomed;
}

int16_t screen_x_of(const Placement& placement, int16_t image_x)
{
    return cut16(scaled(placement, image_x) + placement.x_offset);
}

int16_t screen_y_of(const Placement& placement, int16_t image_y)
{
    return cut16(scaled(placement, image_y) + placement.y_offset);
}

bool on_screen(int16_t position, int16_t screen_length) { return position >= 0 && position < screen_length; }

// Half of what is left of the screen, rounded toward minus infinity, as the
// arithmetic shift of a signed 16-bit value gives it.
int16_t centred(int16_t screen_length, int16_t length)
{
    const auto left_over = cut16(screen_length - length);
    return cut16(left_over >> 1);
}

// The sequence is ended first, so that what was drawn is whole.
template <typename Ports>
[[noreturn, gnu::cold, gnu::noinline]] void report_plot_failure(BoardSequence<Ports>& sequence, int16_t x, int16_t y,
                                                                bool blend_max)
{
    sequence.end();
    print_error("scr.x = %d, scr.y = %d\n", x, y);
    report_error(blend_max ? "Cannot plot (maxlight) pixel" : "Cannot plot pixel");
}

}  // namespace

// Most blocks are a single pixel, which goes straight to the board: the
// loops around one cost a fifth of a tiled run. Pixels of a larger block
// that fall off the screen are dropped without a word.
template <typename Ports>
void plot_block(BoardSequence<Ports>& sequence, int16_t x, int16_t y, uint8_t blue, uint8_t green, uint8_t red,
                int16_t size)
{
    if (size == 1) [[likely]] {
        if (sequence.put_pixel(x, y, red, green, blue) == -1) {
            report_plot_failure(sequence, x, y, false);
        }
        return;
    }
    for (int16_t dy = 0; dy < size; ++dy) {
        for (int16_t dx = 0; dx < size; ++dx) {
            sequence.put_pixel(cut16(x + dx), cut16(y + dy), red, green, blue);
        }
    }
}

template <typename Ports>
void plot_block_max(BoardSequence<Ports>& sequence, int16_t x, int16_t y, uint8_t blue, uint8_t green, uint8_t red,
                    int16_t size)
{
    if (size == 1) [[likely]] {
        if (sequence.put_pixel_max(x, y, red, green, blue) == -1) {
            report_plot_failure(sequence, x, y, true);
        }
        return;
    }
    for (int16_t dy = 0; dy < size; ++dy) {
        for (int16_t dx = 0; dx < size; ++dx) {
            sequence.put_pixel_max(cut16(x + dx), cut16(y + dy), red, green, blue);
        }
    }
}

Placement placement_of(const BitmapLayout& layout, int16_t x_offset, int16_t y_offset)
{
    Placement placement{x_offset,
                        y_offset,
                        static_cast<int16_t>(view_options.double_size != 0 ? 2 : 1),
                        view_options.quarter_size != 0,
                        view_options.tiling != 0,
                        0,
                        0};
    placement.screen_width = scaled(placement, layout.width);
    placement.screen_height = scaled(placement, picture_height(layout));
    return placement;
}

PlacementOffsets compute_placement_offsets(const BitmapLayout& layout)
{
    const Placement unplaced = placement_of(layout, 0, 0);
    const auto screen_width = cut16(unplaced.screen_width);
    const auto screen_height = cut16(unplaced.screen_height);
    PlacementOffsets offsets{0, 0};
    if (view_options.center != 0 || view_options.upper != 0 || view_options.lower != 0) {
        offsets.x_offset = centred(SCREEN_WIDTH, screen_width);
    }
    if (view_options.center != 0) {
        offsets.y_offset = centred(SCREEN_HEIGHT, screen_height);
    } else if (view_options.lower != 0) {
        offsets.y_offset = cut16(SCREEN_HEIGHT - screen_height);
    }
    return offsets;
}

namespace {

// A block at every tile position. Kept out of place_pixel, so that the
// single pixel's path is small enough to be taken into the row loops;
// flattened, so that its own blocks are drawn without a call
// (speed_tiled_8_bits holds both). The placement comes as a value, which
// no store of the device can change. A row made in parts has each tile row
// of each pixel a part.
template <typename Ports>
[[gnu::noinline, gnu::flatten]] void place_tiles(const Placement placement, BoardSequence<Ports>& sequence,
                                                 int16_t image_x, int16_t image_y, uint8_t blue, uint8_t green,
                                                 uint8_t red)
{
    // A step below 1 would never leave the screen: such a pixel is drawn at
    // its first position only.
    const int16_t base_x = scaled(placement, image_x);
    const int16_t base_y = scaled(placement, image_y);
    // Held here: the board's stores might change it for all the compiler
    // knows.
    const bool in_parts = !sequence.whole();
    // The common tiles, single pixels in one sequence, from a place on the
    // screen (as place_pixel found it) at steps of at least one: each tile
    // lands on the screen, whose bounds are the loops', so that no pixel
    // tests them again.
    if (placement.zoom == 1 && !in_parts && sequence.connected() && base_x >= 0 && base_y >= 0 &&
        placement.screen_width >= 1 && placement.screen_height >= 1) {
        // Through a sequence of their own inside the row's, which opens
        // and closes nothing: the compiler sees all of it, where the row's
        // might be changed by any of the board's stores.
        const BoardSequence<Ports> tiles;
        for (int tile_y = base_y; tile_y < SCREEN_HEIGHT; tile_y += placement.screen_height) {
            for (int tile_x = base_x; tile_x < SCREEN_WIDTH; tile_x += placement.screen_width) {
                tiles.put_pixel_max(cut16(tile_x), cut16(tile_y), red, green, blue);
            }
        }
        return;
    }
    for (int tile_y = base_y; tile_y < SCREEN_HEIGHT; tile_y += placement.screen_height) {
        if (in_parts) {
            sequence.open({tile_y, placement.zoom, 0});
        }
        for (int tile_x = base_x; tile_x < SCREEN_WIDTH; tile_x += placement.screen_width) {
            plot_block_max(sequence, cut16(tile_x), cut16(tile_y), blue, green, red, placement.zoom);
            if (placement.screen_width < 1) {
                break;
            }
        }
        if (in_parts) {
            sequence.end();
        }
        if (placement.screen_height < 1) {
            break;
        }
    }
}

}  // namespace

template <typename Ports>
void place_pixel(const Placement& placement, BoardSequence<Ports>& sequence, int16_t image_x, int16_t image_y,
                 uint8_t blue, uint8_t green, uint8_t red)
{
    const int16_t screen_x = screen_x_of(placement, image_x);
    const int16_t screen_y = screen_y_of(placement, image_y);
    if (!on_screen(screen_x, SCREEN_WIDTH) || !on_screen(screen_y, SCREEN_HEIGHT)) {
        return;
    }
    if (!placement.tiling) [[likely]] {
        plot_block(sequence, screen_x, screen_y, blue, green, red, placement.zoom);
        return;
    }
    place_tiles(placement, sequence, image_x, image_y, blue, green, red);
}

template void place_pixel(const Placement&, BoardSequence<DevicePorts>&, int16_t, int16_t, uint8_t, uint8_t, uint8_t);
template void plot_block(BoardSequence<DevicePorts>&, int16_t, int16_t, uint8_t, uint8_t, uint8_t, int16_t);
template void plot_block_max(BoardSequence<DevicePorts>&, int16_t, int16_t, uint8_t, uint8_t, uint8_t, int16_t);
template void place_pixel(const Placement&, BoardSequence<RecordingDevicePorts>&, int16_t, int16_t, uint8_t, uint8_t,
                          uint8_t);
template void plot_block(BoardSequence<RecordingDevicePorts>&, int16_t, int16_t, uint8_t, uint8_t, uint8_t, int16_t);
template void plot_block_max(BoardSequence<RecordingDevicePorts>&, int16_t, int16_t, uint8_t, uint8_t, uint8_t,
                             int16_t);
template void place_pixel(const Placement&, BoardSequence<PortIoPorts>&, int16_t, int16_t, uint8_t, uint8_t, uint8_t);
template void plot_block(BoardSequence<PortIoPorts>&, int16_t, int16_t, uint8_t, uint8_t, uint8_t, int16_t);
template void plot_block_max(BoardSequence<PortIoPorts>&, int16_t, int16_t, uint8_t, uint8_t, uint8_t, int16_t);

SequenceRows rows_of(const Placement& placement, int16_t image_y)
{
    if (!placement.tiling) {
        return {screen_y_of(placement, image_y), placement.zoom, 0};
    }
    return {scaled(placement, image_y), placement.zoom, placement.screen_height < 1 ? 0 : placement.screen_height};
}

bool row_is_one_sequence(const Placement& placement, long pixels)
{
    if (!placement.tiling) {
        return true;
    }
    const long across = placement.screen_width < 1 ? 1 : SCREEN_WIDTH / placement.screen_width + 1;
    const long down = placement.screen_height < 1 ? 1 : SCREEN_HEIGHT / placement.screen_height + 1;
    const long per_pixel = across * down * placement.zoom * placement.zoom * PIXEL_ACCESSES_MAX;
    return pixels <= SEQUENCE_ACCESSES_MAX / per_pixel;
}

bool column_can_be_shown(const Placement& placement, int16_t image_x)
{
    return on_screen(screen_x_of(placement, image_x), SCREEN_WIDTH);
}

bool row_can_be_shown(const Placement& placement, int16_t image_y)
{
    return on_screen(screen_y_of(placement, image_y), SCREEN_HEIGHT);
}

void plot_block(int16_t x, int16_t y, uint8_t blue, uint8_t green, uint8_t red, int16_t size)
{
    with_board_ports([&](auto ports) {
        BoardSequence<decltype(ports)> sequence({y, size, 0});
        plot_block(sequence, x, y, blue, green, red, size);
    });
}
