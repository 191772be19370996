#include "render/rows.hpp"

#include "bitmap/color_table.hpp"
#include "board/system.hpp"
#include "driver/cut16.hpp"
#include "driver/exits.hpp"
#include "driver/options.hpp"
#include "render/placement.hpp"
#include "render/run_length.hpp"

namespace {

// A quarter-size sample reaches up to a whole slot past the end of a row.
// Those bytes are never written, so they read as 0 wherever the row ends,
// also behind a row that fills all 4096 bytes.
constexpr size_t ROW_SLACK = 4;

struct RowBuffer {
    uint8_t bytes[ROW_BUFFER_SIZE + ROW_SLACK];
};

RowBuffer first_row;
RowBuffer second_row;

// Which pixels of the rows a run-length stream gave. Uncompressed rows
// give every pixel, and these are not read.
GivenPixels first_given;
GivenPixels second_given;

// Each channel value at the run's brightness, worked out once. Beside the
// row pass, not in it: the pass is copied for every row.
uint8_t brightened[256];

// Gives whether the run's brightness leaves every value as it is.
bool work_out_brightened()
{
    bool changes_nothing = true;
    for (int value = 0; value < 256; ++value) {
        brightened[value] = static_cast<uint8_t>(value * view_options.brightness / 100);
        changes_nothing = changes_nothing && brightened[value] == value;
    }
    return changes_nothing;
}

// A depth of direct pixels as a type, for a loop of its own.
template <int DEPTH>
struct Depth {
    static constexpr int BITS = DEPTH;
};

enum class RowRule { direct, indexed, packed };

RowRule rule_of(uint16_t bit_count)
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

bool drawable_bit_count(uint16_t bit_count)
{
    switch (bit_count) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

// Row length as 16-bit arithmetic gives it, each step cut to 16 bits.
int16_t row_length_of(const BitmapLayout& layout)
{
    const auto rounded_up = cut16(layout.width + layout.pixels_per_byte - 1);
    const auto units = cut16(rounded_up / layout.pixels_per_byte);
    return cut16(units * layout.bytes_per_unit);
}

// A row must fit its buffer, and its length must not owe that to a cut to
// 16 bits: a width whose real row is 65544 bytes long cuts to 8.
bool row_fits(const BitmapLayout& layout, int16_t row_length)
{
    const int real_length =
        (layout.width + layout.pixels_per_byte - 1) / layout.pixels_per_byte * layout.bytes_per_unit;
    return row_length >= 0 && row_length <= ROW_BUFFER_SIZE && row_length == real_length;
}

// One channel of a 16- or 32-bit pixel: where its bits lie, at most its
// top 8, and what each of their values is as 8 bits. A narrower channel
// repeats its high bits below (5 bits: v << 3 | v >> 2), so that its top
// value is 255.
struct ChannelField {
    unsigned shift = 0;
    uint32_t mask = 0;
    uint8_t to_8_bits[256] = {};

    // No field (a depth without channel masks) gives a channel of 0.
    explicit ChannelField(uint32_t field)
    {
        if (field == 0) {
            return;
        }
        const int bits = __builtin_popcount(field);
        const int kept = bits < 8 ? bits : 8;
        shift = static_cast<unsigned>(__builtin_ctz(field) + bits - kept);
        mask = (1u << kept) - 1;
        for (unsigned value = 0; value <= mask; ++value) {
            unsigned widened = value << (8 - kept);
            for (int filled = kept; filled < 8; filled *= 2) {
                widened |= widened >> filled;
            }
            to_8_bits[value] = static_cast<uint8_t>(widened);
        }
    }
    uint8_t of(uint32_t pixel) const { return to_8_bits[pixel >> shift & mask]; }
};

struct ChannelFields {
    ChannelField blue{0};
    ChannelField green{0};
    ChannelField red{0};

    // 24-bit pixels are bytes, blue, green, red; 16- and 32-bit ones
    // little-endian words whose channels the masks give.
    template <int BITS>
    ColorEntry color(const uint8_t* slot) const
    {
        if constexpr (BITS == 24) {
            return {slot[0], slot[1], slot[2]};
        } else {
            const uint32_t pixel = BITS == 16 ? read_le16(slot) : read_le32(slot);
            return {blue.of(pixel), green.of(pixel), red.of(pixel)};
        }
    }
    ColorEntry color(const uint8_t* slot, uint16_t bit_count) const
    {
        switch (bit_count) {
        case 16:
            return color<16>(slot);
        case 32:
            return color<32>(slot);
        default:
            return color<24>(slot);
        }
    }
};

// The picture's channels: like the colour table, one for the run.
ChannelFields channels;

// Field k of a packed byte, the leftmost slot in the highest bits.
uint8_t packed_field(uint8_t byte, int k, const BitmapLayout& layout)
{
    const int shift = (layout.pixels_per_byte - 1 - k) * layout.bit_count;
    const unsigned mask = (1u << layout.bit_count) - 1;
    return static_cast<uint8_t>(byte >> shift & mask);
}

ColorEntry average(ColorEntry a, ColorEntry b, ColorEntry c, ColorEntry d)
{
    return {static_cast<uint8_t>((a.blue + b.blue + c.blue + d.blue) >> 2),
            static_cast<uint8_t>((a.green + b.green + c.green + d.green) >> 2),
            static_cast<uint8_t>((a.red + b.red + c.red + d.red) >> 2)};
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

    // Calls body with each shown column that is a multiple of step, a pixel
    // each (place_pixel), making room for the sequence's platform before
    // every PIXELS_BETWEEN_ROOM of them: the loop of columns itself then
    // makes no call.
    template <typename Ports, typename Body>
    void for_each(int step, const BoardSequence<Ports>& sequence, Body body) const
    {
        for (int i = 0; i < count; ++i) {
            const int first_multiple = (runs[i].begin + step - 1) / step * step;
            const int stretch = PIXELS_BETWEEN_ROOM * step;
            for (int stretch_begin = first_multiple; stretch_begin < runs[i].end; stretch_begin += stretch) {
                sequence.make_room();
                const int stretch_end = runs[i].end < stretch_begin + stretch ? runs[i].end : stretch_begin + stretch;
                for (int x = stretch_begin; x < stretch_end; x += step) {
                    body(x);
                }
            }
        }
    }
};

struct RowPass {
    BitmapLayout layout;
    int16_t row_length;
    Placement placement;
    ShownColumns shown;
    // At full brightness every value is its own, and the table is left out.
    bool brightness_changes_nothing;

    RowPass(const BitmapLayout& layout, int16_t row_length, int16_t x_offset, int16_t y_offset)
        : layout(layout), row_length(row_length), placement(placement_of(layout, x_offset, y_offset)),
          shown(pixels_decoded(layout, row_length), placement), brightness_changes_nothing(work_out_brightened())
    {
    }

    // Deliberate: indexed and packed rows are decoded over their whole
    // length in bytes, past the picture's width; only direct rows, and the
    // rows of a run-length stream, which gives no more, stop at the width.
    static int pixels_decoded(const BitmapLayout& layout, int16_t row_length)
    {
        if (is_run_length(layout)) {
            return layout.width;
        }
        switch (rule_of(layout.bit_count)) {
        case RowRule::direct:
            return layout.width;
        case RowRule::indexed:
            return row_length;
        case RowRule::packed:
            break;
        }
        return row_length * layout.pixels_per_byte;
    }

    bool row_shown(int16_t image_y) const { return !skip_hidden_pixels || row_can_be_shown(placement, image_y); }

    // At full brightness the table is left out: every value is its own.
    template <bool FULL_BRIGHTNESS, typename Ports>
    void emit(const Placement& placed, BoardSequence<Ports>& sequence, int image_x, int16_t image_y,
              ColorEntry color) const
    {
        if constexpr (!FULL_BRIGHTNESS) {
            color = {brightened[color.blue], brightened[color.green], brightened[color.red]};
        }
        place_pixel(placed, sequence, cut16(image_x), image_y, color.blue, color.green, color.red);
    }

    // Slot x of a packed row: its byte, and its field in that byte.
    uint8_t packed_index(const uint8_t* row, int x) const
    {
        return packed_field(row[x / layout.pixels_per_byte], x % layout.pixels_per_byte, layout);
    }

    // A row is decoded by a copy of the pass whose address goes nowhere, so
    // that the compiler keeps what every pixel reads of it in registers:
    // through a reference, a store of the device's selection might change
    // it (a 640 x 400 picture of 24 bits: 7.4 M instructions, not 6.4 M).
    // Flattened: a row's pixels are placed and drawn without a call, the
    // board's accesses taken in whole (without: 46.6 M). A shown row is one board sequence: a signal
    // waits for the row to be whole, and the board's counts and selection
    // stay in registers from pixel to pixel.
    //
    // The two commonest runs get loops of their own: full brightness, free
    // of the table, and a picture at its own size drawn once, free of the
    // tests that doubling and tiling need. Rows of which a run-length
    // stream skipped some pixels get one of their own too, testing each.
    template <typename Ports>
    [[gnu::flatten]] static void decode_row(const RowPass pass, int16_t image_y, bool some_skipped)
    {
        const bool full_brightness = pass.brightness_changes_nothing;
        const bool own_size_once = pass.placement.zoom == 1 && !pass.placement.quarter_size && !pass.placement.tiling;
        if (some_skipped) {
            pass.row<Ports, false, false, true>(image_y);
        } else if (full_brightness && own_size_once) {
            pass.row<Ports, true, true, false>(image_y);
        } else if (full_brightness) {
            pass.row<Ports, true, false, false>(image_y);
        } else if (own_size_once) {
            pass.row<Ports, false, true, false>(image_y);
        } else {
            pass.row<Ports, false, false, false>(image_y);
        }
    }
    template <typename Ports>
    [[gnu::flatten]] static void decode_pair(const RowPass pass, int16_t image_y, bool some_skipped)
    {
        if (some_skipped) {
            pass.pair<Ports, false, true>(image_y);
        } else if (pass.brightness_changes_nothing) {
            pass.pair<Ports, true, false>(image_y);
        } else {
            pass.pair<Ports, false, false>(image_y);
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

    // Pixels a run-length stream skipped are not drawn: the board keeps
    // what it shows there.
    template <typename Ports, bool FULL_BRIGHTNESS, bool OWN_SIZE_ONCE, bool SOME_SKIPPED>
    void row(int16_t image_y) const
    {
        if (!row_shown(image_y)) {
            return;
        }
        const Placement placed = OWN_SIZE_ONCE ? at_own_size_once(placement) : placement;
        BoardSequence<Ports> sequence;
        const uint8_t* row = first_row.bytes;
        const auto emit_pixel = [&](int x, ColorEntry color) {
            if (SOME_SKIPPED && first_given.pixels[x] == 0) {
                return;
            }
            emit<FULL_BRIGHTNESS, Ports>(placed, sequence, x, image_y, color);
        };
        switch (rule_of(layout.bit_count)) {
        case RowRule::direct: {
            // Each kind of slot gets a loop of its own, free of the test
            // between them.
            const auto direct_row = [&](auto bits) {
                shown.for_each(1, sequence, [&](int x) {
                    emit_pixel(x, channels.color<decltype(bits)::BITS>(row + x * layout.bytes_per_unit));
                });
            };
            if (layout.bit_count == 16) {
                direct_row(Depth<16>{});
            } else if (layout.bit_count == 32) {
                direct_row(Depth<32>{});
            } else {
                direct_row(Depth<24>{});
            }
            break;
        }
        case RowRule::indexed:
            shown.for_each(1, sequence, [&](int x) { emit_pixel(x, color_table[row[x]]); });
            break;
        case RowRule::packed:
            shown.for_each(1, sequence, [&](int x) { emit_pixel(x, color_table[packed_index(row, x)]); });
            break;
        }
    }

    // Whether a run-length stream gave pixel x of either row of the pair.
    static bool given_in_pair(int x) { return (first_given.pixels[x] | second_given.pixels[x]) != 0; }

    // Each sample averages two neighbouring slots of both rows of the pair.
    // Where a run-length stream skipped some, a sample is drawn when it
    // gave any of the four, and those it skipped count as index 0, as the
    // bytes past a row's end do.
    template <typename Ports, bool FULL_BRIGHTNESS, bool SOME_SKIPPED>
    void pair(int16_t image_y) const
    {
        if (!row_shown(image_y)) {
            return;
        }
        BoardSequence<Ports> sequence;
        const auto emit_sample = [&](int x, ColorEntry color) {
            emit<FULL_BRIGHTNESS, Ports>(placement, sequence, x, image_y, color);
        };
        const uint8_t* upper = first_row.bytes;
        const uint8_t* lower = second_row.bytes;
        switch (rule_of(layout.bit_count)) {
        case RowRule::direct: {
            const int unit = layout.bytes_per_unit;
            const uint16_t bits = layout.bit_count;
            shown.for_each(2, sequence, [&](int x) {
                emit_sample(x,
                            average(channels.color(upper + x * unit, bits),
                                    channels.color(upper + (x + 1) * unit, bits),
                                    channels.color(lower + x * unit, bits),
                                    channels.color(lower + (x + 1) * unit, bits)));
            });
            break;
        }
        case RowRule::indexed:
            shown.for_each(2, sequence, [&](int x) {
                if (SOME_SKIPPED && !given_in_pair(x) && !given_in_pair(x + 1)) {
                    return;
                }
                emit_sample(x,
                            average(color_table[upper[x]],
                                    color_table[upper[x + 1]],
                                    color_table[lower[x]],
                                    color_table[lower[x + 1]]));
            });
            break;
        case RowRule::packed:
            // Deliberate: every slot is a sample, not every second one, and
            // the left neighbour of a byte's first slot is index 0, not the
            // last slot of the byte before.
            shown.for_each(1, sequence, [&](int x) {
                const bool first_in_byte = x % layout.pixels_per_byte == 0;
                if (SOME_SKIPPED && !given_in_pair(x) && (first_in_byte || !given_in_pair(x - 1))) {
                    return;
                }
                const uint8_t upper_left = first_in_byte ? 0 : packed_index(upper, x - 1);
                const uint8_t lower_left = first_in_byte ? 0 : packed_index(lower, x - 1);
                emit_sample(x,
                            average(color_table[packed_index(upper, x)],
                                    color_table[upper_left],
                                    color_table[packed_index(lower, x)],
                                    color_table[lower_left]));
            });
            break;
        }
    }
};

void skip_padding(InputFile* stream, int16_t padding, const char* message)
{
    uint8_t discarded[3];
    if (padding != 0 && read_input(stream, discarded, static_cast<size_t>(padding)) != static_cast<size_t>(padding)) {
        report_error(message);
    }
}

void report_width(const BitmapLayout& layout)
{
    char message[64];
    format_text(message,
                sizeof message,
                "Bad width (%d pixels of %u bits)",
                layout.width,
                static_cast<unsigned>(layout.bit_count));
    report_error(message);
}

// What 16 bits cannot hold would say nothing true about the picture once
// cut: 40000 rows would draw none and end as if all was well.
bool height_fits(const BitmapLayout& layout) { return layout.height_field == cut16(layout.height_field); }

void report_height(const BitmapLayout& layout)
{
    char message[64];
    format_text(message, sizeof message, "Bad height (%ld rows)", static_cast<long>(layout.height_field));
    report_error(message);
}

void report_bit_count(uint16_t bit_count)
{
    char message[64];
    format_text(message, sizeof message, "Unsupported bit count (%u)", static_cast<unsigned>(bit_count));
    report_error(message);
}

}  // namespace

namespace {

void show_progress(int16_t image_y)
{
    if (view_options.show_progress != 0) {
        print_output("(y:%4d)\r", image_y);
    }
}

template <typename Ports>
void decode_uncompressed_rows(InputFile* stream, const RowPass& pass, int rows)
{
    const BitmapLayout& layout = pass.layout;
    const int16_t row_length = pass.row_length;
    const auto padding = cut16(row_length % 4 != 0 ? 4 - row_length % 4 : 0);
    const auto length = static_cast<size_t>(row_length);
    const int step = view_options.quarter_size != 0 ? 2 : 1;
    for (int rows_done = 0; rows_done < rows; rows_done += step) {
        // Bottom-up files start with the last picture row, top-down files
        // with row 0; a pair is this row and the next one read.
        const auto image_y = cut16(layout.top_down != 0 ? rows_done : rows - 1 - rows_done);
        show_progress(image_y);
        if (row_length == 0 || read_input(stream, first_row.bytes, length) != length) {
            report_error("Read error (body ERROR or EOF)");
        }
        bool second_row_cut_by_end = false;
        if (view_options.quarter_size != 0) {
            skip_padding(stream, padding, "Read error (Padding1)");
            // Deliberate: the last pair of an odd height has no second row,
            // and that is no read error: what arrived stands at the start,
            // the rest keeps the previous pair's row.
            if (read_input(stream, second_row.bytes, length) != length) {
                if (!input_ended(stream)) {
                    report_error("Read error (body(2) ERROR or EOF)");
                }
                second_row_cut_by_end = true;
            }
            RowPass::decode_pair<Ports>(pass, image_y, false);
        } else {
            RowPass::decode_row<Ports>(pass, image_y, false);
        }
        if (!second_row_cut_by_end) {
            skip_padding(stream, padding, "Read error (Padding)");
        }
    }
}

// Always bottom-up. Rows the stream passes over whole are not drawn at
// all. As with rows stored whole, the odd last pair has no second row of
// its own and keeps the previous pair's. A stream cut short has what it
// gave drawn, then ends the run as a cut file of rows does.
template <typename Ports>
void decode_run_length_rows(InputFile* stream, const RowPass& pass, int rows)
{
    const int width = pass.layout.width;
    RunLengthReader reader(stream, pass.layout.bit_count, width, rows);
    first_given = GivenPixels{};
    second_given = GivenPixels{};
    const bool quarter_size = view_options.quarter_size != 0;
    RunLengthRow second;
    for (int rows_done = 0; rows_done < rows; rows_done += quarter_size ? 2 : 1) {
        const auto image_y = cut16(rows - 1 - rows_done);
        show_progress(image_y);
        // As for rows stored whole: a width of no bytes (0, or -1 at 4
        // bits) fails at the first row.
        if (pass.row_length == 0) {
            report_error("Read error (body ERROR or EOF)");
        }
        const RunLengthRow first = reader.read_row(first_row.bytes, first_given);
        // The odd last row keeps the previous pair's second row for its
        // values alone: the stream gave its pixels to that pair, so what is
        // drawn of this one is what the last row gave, however the stream
        // ended (inside the row before, or at this row's start).
        const bool pair_of_its_own = quarter_size && rows_done + 1 < rows;
        if (pair_of_its_own) {
            second = reader.read_row(second_row.bytes, second_given);
        } else if (quarter_size) {
            second = RunLengthRow{};
            second_given.all = false;
            __builtin_memset(second_given.pixels, 0, static_cast<size_t>(width));
        }
        const bool some_skipped = first.pixels_given < width || (pair_of_its_own && second.pixels_given < width);
        if (first.pixels_given > 0 || second.pixels_given > 0) {
            if (quarter_size) {
                RowPass::decode_pair<Ports>(pass, image_y, some_skipped);
            } else {
                RowPass::decode_row<Ports>(pass, image_y, some_skipped);
            }
        }
        if (first.stream_cut || second.stream_cut) {
            report_error("Read error (body ERROR or EOF)");
        }
        if (first.picture_ended || second.picture_ended) {
            return;
        }
    }
}

}  // namespace

bool skip_hidden_pixels = true;

void decode_rows(InputFile* stream, const BitmapLayout& layout, int16_t x_offset, int16_t y_offset)
{
    seek_input(stream, static_cast<long>(layout.bits_offset), SeekFrom::start);
    if (!drawable_bit_count(layout.bit_count)) {
        report_bit_count(layout.bit_count);
    }
    if (!height_fits(layout)) {
        report_height(layout);
    }
    const int16_t row_length = row_length_of(layout);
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
    channels.blue = ChannelField(layout.blue_mask);
    channels.green = ChannelField(layout.green_mask);
    channels.red = ChannelField(layout.red_mask);
    const RowPass pass(layout, row_length, x_offset, y_offset);
    with_board_ports([&](auto ports) {
        if (is_run_length(layout)) {
            decode_run_length_rows<decltype(ports)>(stream, pass, rows);
        } else {
            decode_uncompressed_rows<decltype(ports)>(stream, pass, rows);
        }
    });
}
