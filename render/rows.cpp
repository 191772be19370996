#include "render/rows.hpp"

#include "bitmap/color_table.hpp"
#include "driver/cut16.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"
#include "render/placement.hpp"

#include <cstdio>
#include <type_traits>

namespace {

// A quarter-size sample reaches up to a whole slot past the end of a row.
// Those bytes are never written, so they read as 0 wherever the row ends,
// also behind a row that fills all 4096 bytes.
constexpr std::size_t ROW_SLACK = 4;

struct RowBuffer {
    std::uint8_t bytes[ROW_BUFFER_SIZE + ROW_SLACK];
};

RowBuffer first_row;
RowBuffer second_row;

enum class RowRule { direct, indexed, packed };

RowRule rule_of(std::uint16_t bit_count)
{
    switch (bit_count) {
    case 16:
    case 24:
    case 32:
        return RowRule::direct;
    case 8:
        return RowRule::indexed;
    default:
        return RowRule::packed;
    }
}

bool drawable_bit_count(std::uint16_t bit_count)
{
    switch (bit_count) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32:
        return true;
    default:
        return false;
    }
}

// Row length as 16-bit arithmetic gives it, each step cut to 16 bits.
std::int16_t row_length_of(const BitmapLayout& layout)
{
    const auto rounded_up = cut16(layout.width + layout.pixels_per_byte - 1);
    const auto units = cut16(rounded_up / layout.pixels_per_byte);
    return cut16(units * layout.bytes_per_unit);
}

// A row must fit its buffer, and its length must not owe that to a cut to
// 16 bits: a width whose real row is 65544 bytes long cuts to 8.
bool row_fits(const BitmapLayout& layout, std::int16_t row_length)
{
    const int real_length =
        (layout.width + layout.pixels_per_byte - 1) / layout.pixels_per_byte * layout.bytes_per_unit;
    return row_length >= 0 && row_length <= ROW_BUFFER_SIZE && row_length == real_length;
}

std::uint8_t scale_5_bits(unsigned value) { return static_cast<std::uint8_t>(value << 3 | value >> 2); }

// One direct slot: 24 and 32 bits start with blue, green, red; 16 bits
// hold red, green and blue in five bits each of a little-endian word.
ColorEntry direct_color(const std::uint8_t* slot, std::uint16_t bit_count)
{
    if (bit_count == 16) {
        const unsigned word = read_le16(slot);
        return {scale_5_bits(word & 0x1F), scale_5_bits(word >> 5 & 0x1F), scale_5_bits(word >> 10 & 0x1F)};
    }
    return {slot[0], slot[1], slot[2]};
}

// Field k of a packed byte, the leftmost slot in the highest bits.
std::uint8_t packed_field(std::uint8_t byte, int k, const BitmapLayout& layout)
{
    const int shift = (layout.pixels_per_byte - 1 - k) * layout.bit_count;
    const unsigned mask = (1u << layout.bit_count) - 1;
    return static_cast<std::uint8_t>(byte >> shift & mask);
}

ColorEntry average(ColorEntry a, ColorEntry b, ColorEntry c, ColorEntry d)
{
    return {static_cast<std::uint8_t>((a.blue + b.blue + c.blue + d.blue) >> 2),
            static_cast<std::uint8_t>((a.green + b.green + c.green + d.green) >> 2),
            static_cast<std::uint8_t>((a.red + b.red + c.red + d.red) >> 2)};
}

// The picture columns whose pixels can land on the screen, as runs of
// columns: a pixel place_pixel would drop is not decoded at all, which is
// most of a picture much larger than the screen.
struct ShownColumns {
    struct Run {
        int begin;
        int end;
    };
    static constexpr int MAX_RUNS = 8;
    Run runs[MAX_RUNS];
    int count = 0;

    // Columns 0 to limit - 1; the 16-bit wraps can bring several runs.
    ShownColumns(int limit, const Placement& placement)
    {
        if (!skip_hidden_pixels) {
            runs[count++] = {0, limit};
            return;
        }
        for (int x = 0; x < limit;) {
            while (x < limit && !column_can_be_shown(placement, cut16(x))) {
                ++x;
            }
            const int begin = x;
            while (x < limit && column_can_be_shown(placement, cut16(x))) {
                ++x;
            }
            if (begin == x) {
                break;
            }
            // Past the last run kept, one run takes in the rest: more than
            // is shown, which place_pixel still sorts out.
            if (count == MAX_RUNS) {
                runs[MAX_RUNS - 1].end = x;
            } else {
                runs[count++] = {begin, x};
            }
        }
    }

    // Calls body with each shown column that is a multiple of step.
    template <typename Body>
    void for_each(int step, Body body) const
    {
        for (int i = 0; i < count; ++i) {
            for (int x = runs[i].begin + runs[i].begin % step; x < runs[i].end; x += step) {
                body(x);
            }
        }
    }
};

struct RowPass {
    BitmapLayout layout;
    std::int16_t row_length;
    Placement placement;
    ShownColumns shown;
    // Each channel value at the run's brightness, worked out once; at full
    // brightness every value is its own, and the table is left out.
    std::uint8_t brightened[256];
    bool brightness_changes_nothing;

    RowPass(const BitmapLayout& layout, std::int16_t row_length, std::int16_t x_offset, std::int16_t y_offset)
        : layout(layout), row_length(row_length), placement(placement_of(layout, x_offset, y_offset)),
          shown(pixels_decoded(layout, row_length), placement)
    {
        brightness_changes_nothing = true;
        for (int value = 0; value < 256; ++value) {
            brightened[value] = static_cast<std::uint8_t>(value * view_options.brightness / 100);
            brightness_changes_nothing = brightness_changes_nothing && brightened[value] == value;
        }
    }

    // Deliberate: indexed and packed rows are decoded over their whole
    // length in bytes, past the picture's width; only direct rows stop at
    // the width.
    static int pixels_decoded(const BitmapLayout& layout, std::int16_t row_length)
    {
        switch (rule_of(layout.bit_count)) {
        case RowRule::direct: return layout.width;
        case RowRule::indexed: return row_length;
        case RowRule::packed: break;
        }
        return row_length * layout.pixels_per_byte;
    }

    bool row_shown(std::int16_t image_y) const { return !skip_hidden_pixels || row_can_be_shown(placement, image_y); }

    // At full brightness the table is left out: every value is its own.
    template <bool FULL_BRIGHTNESS>
    void emit(const Placement& placed, BoardSequence& sequence, int image_x, std::int16_t image_y,
              ColorEntry color) const
    {
        if constexpr (!FULL_BRIGHTNESS) {
            color = {brightened[color.blue], brightened[color.green], brightened[color.red]};
        }
        place_pixel(placed, sequence, cut16(image_x), image_y, color.blue, color.green, color.red);
    }

    // Slot x of a packed row: its byte, and its field in that byte.
    std::uint8_t packed_index(const std::uint8_t* row, int x) const
    {
        return packed_field(row[x / layout.pixels_per_byte], x % layout.pixels_per_byte, layout);
    }

    // A row is decoded by a copy of the pass whose address goes nowhere, so
    // that the compiler keeps what every pixel reads of it in registers:
    // any frame byte written might otherwise be part of the pass. Flattened:
    // a row's pixels are placed and drawn without a call, the board's
    // accesses taken in whole. A shown row is one board sequence: a signal
    // waits for the row to be whole, and the board's counts and selection
    // stay in registers from pixel to pixel.
    //
    // The two commonest runs get loops of their own: full brightness, free
    // of the table, and a picture at its own size drawn once, free of the
    // tests that doubling and tiling need.
    [[gnu::flatten]] static void decode_row(const RowPass pass, std::int16_t image_y)
    {
        const bool full_brightness = pass.brightness_changes_nothing;
        const bool own_size_once = pass.placement.zoom == 1 && !pass.placement.quarter_size && !pass.placement.tiling;
        if (full_brightness && own_size_once) {
            pass.row<true, true>(image_y);
        } else if (full_brightness) {
            pass.row<true, false>(image_y);
        } else if (own_size_once) {
            pass.row<false, true>(image_y);
        } else {
            pass.row<false, false>(image_y);
        }
    }
    [[gnu::flatten]] static void decode_pair(const RowPass pass, std::int16_t image_y)
    {
        if (pass.brightness_changes_nothing) {
            pass.pair<true>(image_y);
        } else {
            pass.pair<false>(image_y);
        }
    }

private:
    // The placement with what "own size, once" means written in as
    // constants, for the compiler to fold into the row's loop.
    static Placement at_own_size_once(Placement placement)
    {
        placement.zoom = 1;
        placement.quarter_size = false;
        placement.tiling = false;
        return placement;
    }

    template <bool FULL_BRIGHTNESS, bool OWN_SIZE_ONCE>
    void row(std::int16_t image_y) const
    {
        if (!row_shown(image_y)) {
            return;
        }
        const Placement placed = OWN_SIZE_ONCE ? at_own_size_once(placement) : placement;
        BoardSequence sequence;
        const std::uint8_t* row = first_row.bytes;
        const auto emit_pixel = [&](int x, ColorEntry color) {
            emit<FULL_BRIGHTNESS>(placed, sequence, x, image_y, color);
        };
        switch (rule_of(layout.bit_count)) {
        case RowRule::direct: {
            // Sixteen-bit slots are unpacked unlike the others: each kind of
            // slot gets a loop of its own, free of the test between them.
            const auto direct_row = [&](auto bit_count) {
                shown.for_each(1, [&](int x) {
                    emit_pixel(x, direct_color(row + x * layout.bytes_per_unit, bit_count));
                });
            };
            if (layout.bit_count == 16) {
                direct_row(std::integral_constant<std::uint16_t, 16>{});
            } else {
                direct_row(layout.bit_count);
            }
            break;
        }
        case RowRule::indexed:
            shown.for_each(1, [&](int x) { emit_pixel(x, color_table[row[x]]); });
            break;
        case RowRule::packed:
            shown.for_each(1, [&](int x) { emit_pixel(x, color_table[packed_index(row, x)]); });
            break;
        }
    }

    // Each sample averages two neighbouring slots of both rows of the pair.
    template <bool FULL_BRIGHTNESS>
    void pair(std::int16_t image_y) const
    {
        if (!row_shown(image_y)) {
            return;
        }
        BoardSequence sequence;
        const auto emit_sample = [&](int x, ColorEntry color) {
            emit<FULL_BRIGHTNESS>(placement, sequence, x, image_y, color);
        };
        const std::uint8_t* upper = first_row.bytes;
        const std::uint8_t* lower = second_row.bytes;
        switch (rule_of(layout.bit_count)) {
        case RowRule::direct: {
            const int unit = layout.bytes_per_unit;
            shown.for_each(2, [&](int x) {
                emit_sample(x, average(direct_color(upper + x * unit, layout.bit_count),
                                       direct_color(upper + (x + 1) * unit, layout.bit_count),
                                       direct_color(lower + x * unit, layout.bit_count),
                                       direct_color(lower + (x + 1) * unit, layout.bit_count)));
            });
            break;
        }
        case RowRule::indexed:
            shown.for_each(2, [&](int x) {
                emit_sample(x, average(color_table[upper[x]], color_table[upper[x + 1]], color_table[lower[x]],
                                       color_table[lower[x + 1]]));
            });
            break;
        case RowRule::packed:
            // Deliberate: every slot is a sample, not every second one, and
            // the left neighbour of a byte's first slot is index 0, not the
            // last slot of the byte before.
            shown.for_each(1, [&](int x) {
                const bool first_in_byte = x % layout.pixels_per_byte == 0;
                const std::uint8_t upper_left = first_in_byte ? 0 : packed_index(upper, x - 1);
                const std::uint8_t lower_left = first_in_byte ? 0 : packed_index(lower, x - 1);
                emit_sample(x, average(color_table[packed_index(upper, x)], color_table[upper_left],
                                       color_table[packed_index(lower, x)], color_table[lower_left]));
            });
            break;
        }
    }
};

void skip_padding(std::FILE* stream, std::int16_t padding, const char* message)
{
    std::uint8_t discarded[3];
    if (padding != 0 && std::fread(discarded, 1, static_cast<std::size_t>(padding), stream) !=
                            static_cast<std::size_t>(padding)) {
        report_error(message);
    }
}

void report_width(const BitmapLayout& layout)
{
    char message[64];
    std::snprintf(message, sizeof message, "Bad width (%d pixels of %u bits)", layout.width,
                  static_cast<unsigned>(layout.bit_count));
    report_error(message);
}

// What 16 bits cannot hold would say nothing true about the picture once
// cut: 40000 rows would draw none and end as if all was well.
bool height_fits(const BitmapLayout& layout) { return layout.height_field == cut16(layout.height_field); }

void report_height(const BitmapLayout& layout)
{
    char message[64];
    std::snprintf(message, sizeof message, "Bad height (%ld rows)", static_cast<long>(layout.height_field));
    report_error(message);
}

void report_bit_count(std::uint16_t bit_count)
{
    char message[64];
    std::snprintf(message, sizeof message, "Unsupported bit count (%u)", static_cast<unsigned>(bit_count));
    report_error(message);
}

} // namespace

bool skip_hidden_pixels = true;

void decode_rows(std::FILE* stream, const BitmapLayout& layout, std::int16_t x_offset, std::int16_t y_offset)
{
    std::fseek(stream, static_cast<long>(layout.bits_offset), SEEK_SET);
    if (!drawable_bit_count(layout.bit_count)) {
        report_bit_count(layout.bit_count);
    }
    if (!height_fits(layout)) {
        report_height(layout);
    }
    const std::int16_t row_length = row_length_of(layout);
    const auto padding = cut16(row_length % 4 != 0 ? 4 - row_length % 4 : 0);
    const int rows = picture_height(layout);
    // A zero length fails at the first row's read, as a file without pixel
    // bytes would; a row that cannot be stored is refused up front.
    if (rows > 0 && !row_fits(layout, row_length)) {
        report_width(layout);
    }

    // Every picture starts from empty rows, as a run's first one does: the
    // bytes past a row's end, and the odd last pair's missing row, read as
    // 0 also where an earlier picture was decoded in the same process.
    first_row = RowBuffer{};
    second_row = RowBuffer{};
    const RowPass pass(layout, row_length, x_offset, y_offset);
    const auto length = static_cast<std::size_t>(row_length);
    const int step = view_options.quarter_size != 0 ? 2 : 1;
    for (int rows_done = 0; rows_done < rows; rows_done += step) {
        // Bottom-up files start with the last picture row, top-down files
        // with row 0; a pair is this row and the next one read.
        const auto image_y = cut16(layout.top_down != 0 ? rows_done : rows - 1 - rows_done);
        if (view_options.show_progress != 0) {
            std::printf("(y:%4d)\r", image_y);
        }
        if (row_length == 0 || std::fread(first_row.bytes, 1, length, stream) != length) {
            report_error("Read error (body ERROR or EOF)");
        }
        bool second_row_cut_by_end = false;
        if (view_options.quarter_size != 0) {
            skip_padding(stream, padding, "Read error (Padding1)");
            // Deliberate: the last pair of an odd height has no second row,
            // and that is no read error: what arrived stands at the start,
            // the rest keeps the previous pair's row.
            if (std::fread(second_row.bytes, 1, length, stream) != length) {
                if (std::feof(stream) == 0) {
                    report_error("Read error (body(2) ERROR or EOF)");
                }
                second_row_cut_by_end = true;
            }
            RowPass::decode_pair(pass, image_y);
        } else {
            RowPass::decode_row(pass, image_y);
        }
        if (!second_row_cut_by_end) {
            skip_padding(stream, padding, "Read error (Padding)");
        }
    }
}
