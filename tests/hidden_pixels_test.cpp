// Pixels that cannot land on the screen are not decoded. That must change
// nothing the board sees: the same accesses in the same order, the same
// frame as placing every pixel the file holds, also where the 16-bit
// positions wrap back onto the screen. The pixels are placed here by
// place_pixel, one at a time, with colours worked out from the file's
// bytes as the format defines them.
#include "bitmap/color_table.hpp"
#include "render/placement.hpp"
#include "support/decode.hpp"
#include "support/texts.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    BmpImage image;
    ViewOptions options;
};

// What the board saw: every access, and the frame it left.
struct Seen {
    std::vector<PortAccess> accesses;
    std::vector<std::uint8_t> frame;
};

Seen seen_on(MemoryBoard& board)
{
    const std::uint8_t* frame = frame_bytes(board.state());
    return {board.accesses, std::vector<std::uint8_t>(frame, frame + sizeof board.state().frame)};
}

BitmapLayout layout_of(const BmpImage& image)
{
    BitmapLayout layout;
    layout.width = static_cast<std::int16_t>(image.width);
    layout.height = static_cast<std::int16_t>(image.height);
    layout.height_field = image.height;
    layout.bit_count = image.bit_count;
    layout.bytes_per_unit = static_cast<std::int16_t>(image.bit_count < 8 ? 1 : image.bit_count / 8);
    layout.pixels_per_byte = static_cast<std::int16_t>(image.bit_count < 8 ? 8 / image.bit_count : 1);
    return layout;
}

// Slot x of a stored row (file order), and its colour: a palette index
// (packed ones from the highest bits), or blue, green, red bytes, or a
// 5-5-5 word whose channels repeat their high bits below.
int index_at(const BmpImage& image, int row, int x)
{
    const std::vector<std::uint8_t>& bytes = image.rows[static_cast<std::size_t>(row)];
    const int per_byte = 8 / image.bit_count;
    const std::size_t at = static_cast<std::size_t>(x / per_byte);
    const int byte = at < bytes.size() ? bytes[at] : 0;
    const int shift = (per_byte - 1 - x % per_byte) * image.bit_count;
    return byte >> shift & ((1 << image.bit_count) - 1);
}

ColorEntry palette_color(const BmpImage& image, int index)
{
    const auto& entry = image.palette[static_cast<std::size_t>(index)];
    return {entry[0], entry[1], entry[2]};
}

ColorEntry color_at(const BmpImage& image, int row, int x)
{
    const std::vector<std::uint8_t>& bytes = image.rows[static_cast<std::size_t>(row)];
    if (image.bit_count == 24) {
        const std::size_t at = static_cast<std::size_t>(3 * x);
        return {bytes[at], bytes[at + 1], bytes[at + 2]};
    }
    if (image.bit_count == 16) {
        const std::size_t at = static_cast<std::size_t>(2 * x);
        const int word = bytes[at] | bytes[at + 1] << 8;
        const auto widened = [](int five) { return static_cast<std::uint8_t>(five << 3 | five >> 2); };
        return {widened(word & 31), widened(word >> 5 & 31), widened(word >> 10 & 31)};
    }
    return palette_color(image, index_at(image, row, x));
}

ColorEntry average(ColorEntry a, ColorEntry b, ColorEntry c, ColorEntry d)
{
    return {static_cast<std::uint8_t>((a.blue + b.blue + c.blue + d.blue) / 4),
            static_cast<std::uint8_t>((a.green + b.green + c.green + d.green) / 4),
            static_cast<std::uint8_t>((a.red + b.red + c.red + d.red) / 4)};
}

// Every slot of every row the file holds, placed; at quarter size each
// pair's samples: neighbouring slots of both rows averaged, every second
// slot, or at fewer than 8 bits every slot, with index 0 left of a byte's
// first.
Seen placing_every_pixel(const Case& test)
{
    view_options = test.options;
    MemoryBoard board;
    // As a run starts the board: twice, around the colour table.
    board_start();
    board_start();
    const BmpImage& image = test.image;
    const BitmapLayout layout = layout_of(image);
    const PlacementOffsets offsets = compute_placement_offsets(layout);
    const Placement placement = placement_of(layout, offsets.x_offset, offsets.y_offset);
    const int row_bytes = static_cast<int>(image.rows[0].size());
    const int slots = image.bit_count >= 16 ? image.width : row_bytes * (8 / std::min<int>(image.bit_count, 8));
    const bool quarter = test.options.quarter_size != 0;
    for (int row = 0; row < image.height; row += quarter ? 2 : 1) {
        const auto image_y = static_cast<std::int16_t>(image.height - 1 - row);
        const int step = quarter && image.bit_count >= 8 ? 2 : 1;
        for (int x = 0; x < slots; x += step) {
            ColorEntry color = color_at(image, row, x);
            if (quarter) {
                const int lower = row + 1 < image.height ? row + 1 : row;
                if (image.bit_count >= 8) {
                    color = average(color_at(image, row, x),
                                    color_at(image, row, x + 1),
                                    color_at(image, lower, x),
                                    color_at(image, lower, x + 1));
                } else {
                    const bool first_in_byte = x % (8 / image.bit_count) == 0;
                    const int upper_left = first_in_byte ? 0 : index_at(image, row, x - 1);
                    const int lower_left = first_in_byte ? 0 : index_at(image, lower, x - 1);
                    color = average(color_at(image, row, x),
                                    palette_color(image, upper_left),
                                    color_at(image, lower, x),
                                    palette_color(image, lower_left));
                }
            }
            BoardSequence<PortIoPorts> sequence;
            place_pixel(placement, sequence, static_cast<std::int16_t>(x), image_y, color.blue, color.green, color.red);
        }
    }
    return seen_on(board);
}

Seen decoding(const Case& test)
{
    MemoryBoard board;
    decode_onto(board, test.image, test.options);
    return seen_on(board);
}

TEST(HiddenPixels, SkippingThemChangesNothingTheBoardSees)
{
    using O = ViewOptions;
    const std::vector<Case> cases = {
        // 32000 columns centred: the screen shows columns 15680 to 16319.
        {"wide centred", patterned_picture(32000, 2, 1), with(&O::center)},
        // Doubled, 2x is cut to 16 bits: columns 0 to 155 are shown, and
        // those from 32604 wrap back on.
        {"wide centred doubled", patterned_picture(32760, 2, 1), with(&O::center, &O::double_size)},
        {"wide indexed quarter", patterned_picture(4000, 4, 8), with(&O::center, &O::quarter_size)},
        {"wide direct doubled upper", patterned_picture(1365, 3, 24), with(&O::upper, &O::double_size)},
        {"wide packed quarter lower", patterned_picture(8000, 4, 4), with(&O::lower, &O::quarter_size)},
        {"tall centred", patterned_picture(3, 20000, 1), with(&O::center)},
        {"tall doubled", patterned_picture(5, 1200, 24), with(&O::center, &O::double_size)},
        {"tiles", patterned_picture(64, 64, 8), with(&O::tiling)},
        {"wide tiles", patterned_picture(900, 2, 8), with(&O::tiling, &O::double_size)},
        {"top left", patterned_picture(700, 450, 16), ViewOptions{}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const Seen decoded = decoding(test);
        const Seen placed = placing_every_pixel(test);
        EXPECT_GT(decoded.accesses.size(), 1000u) << "nothing drawn";
        EXPECT_EQ(decoded.accesses.size(), placed.accesses.size());
        EXPECT_TRUE(decoded.accesses == placed.accesses);
        EXPECT_TRUE(decoded.frame == placed.frame);
    }
}

}  // namespace
