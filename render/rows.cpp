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

// Each channel value at the run's brightness, worked out once.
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

ColorEntry brighten(ColorEntry color)
{
    return {brightened[color.blue], brightened[color.green], brightened[color.red]};
}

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
// value is 255; shown, the value passes through the brightness given.
struct ChannelField {
    unsigned shift = 0;
    uint32_t mask = 0;
    uint8_t to_8_bits[256] = {};

    ChannelField() = default;
    // No field (a depth without channel masks) gives a channel of 0.
    ChannelField(uint32_t field, const uint8_t* brightness)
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
            to_8_bits[value] = brightness == nullptr ? static_cast<uint8_t>(widened) : brightness[widened];
        }
    }
    uint8_t of(uint32_t pixel) const { return to_8_bits[pixel >> shift & mask]; }
};

// The picture's channels and colours as the row passes read them, made
// once for the picture: like the colour table, one for the run. A row's
// tables carry the run's brightness; a quarter-size sample is an average,
// brightened after it is taken, so its tables are the picture's own.
ChannelField blue_field;
ChannelField green_field;
ChannelField red_field;
ColorTable shown_colors;

// 24-bit pixels are bytes, blue, green, red; 16- and 32-bit ones
// little-endian words whose channels the masks give.
template <int BITS>
ColorEntry direct_color(const uint8_t* slot)
{
    if constexpr (BITS == 24) {
        return {slot[0], slot[1], slot[2]};
    } else {
        const uint32_t pixel = BITS == 16 ? read_le16(slot) : read_le32(slot);
        return {blue_field.of(pixel), green_field.of(pixel), red_field.of(pixel)};
    }
}

ColorEntry direct_color(const uint8_t* slot, uint16_t bit_count)
{
    switch (bit_count) {
    case 16:
        return direct_color<16>(slot);
    case 32:
        return direct_color<32>(slot);
    default:
        return direct_color<24>(slot);
    }
}

// Field k of a packed byte, the leftmost slot in the highest bits.
uint8_t packed_field(uint8_t byte, int k, const BitmapLayout& layout)
{
    const int shift = (layout.pixels_per_byte - 1 - k) * layout.bit_count;
    const unsigned mask = (1u << layout.bit_count) - 1;
    return static_cast<uint8_t>(byte >> shift & mask);
}

// Slot x of a packed row: its byte, and its field in that byte.
uint8_t packed_index(const uint8_t* row, int x, const BitmapLayout& layout)
{
    return packed_field(row[x / layout.pixels_per_byte], x % layout.pixels_per_byte, layout);
}

ColorEntry average(ColorEntry a, ColorEntry b, ColorEntry c, ColorEntry d)
{
    return {static_cast<uint8_t>((a.blue + b.blue + c.blue + d.blue) >> 2),
            static_cast<uint8_t>((a.green + b.green + c.green + d.green) >> 2),
            static_cast<uint8_t>((a.red + b.red + c.red + d.red) >> 2)};
}

// Whether a run-length stream gave pixel x of the row, or of either row of
// the pair.
bool given_in_row(int x) { return first_given.pixels[x] != 0; }
bool given_in_pair(int x) { return (first_given.pixels[x] | second_given.pixels[x]) != 0; }

// Each kind of row as the colours of its samples, which draw_row places:
// a sample's colour (color), whether a run-length stream gave it (given),
// and the step from sample to sample. A row of the picture's own size
// gives every slot; a quarter-size pair (QUARTER) averages neighbouring
// slots of both rows.
template <int BITS>
struct DirectRow {
    static constexpr bool QUARTER = false;
    static constexpr int STEP = 1;
    ColorEntry color(int x) const { return direct_color<BITS>(first_row.bytes + x * (BITS / 8)); }
    static bool given(int) { return true; }
};

// 24-bit pixels come through no table: the brightness takes a row of its
// own.
struct BrightenedRow24 {
    static constexpr bool QUARTER = false;
    static constexpr int STEP = 1;
    ColorEntry color(int x) const { return brighten(direct_color<24>(first_row.bytes + x * 3)); }
    static bool given(int) { return true; }
};

struct IndexedRow {
    static constexpr bool QUARTER = false;
    static constexpr int STEP = 1;
    ColorEntry color(int x) const { return shown_colors[first_row.bytes[x]]; }
    static bool given(int x) { return given_in_row(x); }
};

struct PackedRow {
    static constexpr bool QUARTER = false;
    static constexpr int STEP = 1;
    BitmapLayout layout;
    ColorEntry color(int x) const { return shown_colors[packed_index(first_row.bytes, x, layout)]; }
    static bool given(int x) { return given_in_row(x); }
};

// The pairs' samples are brightened once averaged. Where a run-length
// stream skipped some slots, a sample is drawn when it gave any of the
// four, and those it skipped count as index 0, as the bytes past a row's
// end do.
struct DirectPair {
    static constexpr bool QUARTER = true;
    static constexpr int STEP = 2;
    int unit;
    uint16_t bits;
    bool brightness_changes_nothing;
    ColorEntry color(int x) const
    {
        const uint8_t* upper = first_row.bytes;
        const uint8_t* lower = second_row.bytes;
        const ColorEntry sample = average(direct_color(upper + x * unit, bits),
                                          direct_color(upper + (x + 1) * unit, bits),
                                          direct_color(lower + x * unit, bits),
                                          direct_color(lower + (x + 1) * unit, bits));
        return brightness_changes_nothing ? sample : brighten(sample);
    }
    static bool given(int) { return true; }
};

struct IndexedPair {
    static constexpr bool QUARTER = true;
    static constexpr int STEP = 2;
    bool brightness_changes_nothing;
    ColorEntry color(int x) const
    {
        const uint8_t* upper = first_row.bytes;
        const uint8_t* lower = second_row.bytes;
        const ColorEntry sample =
            average(color_table[upper[x]], color_table[upper[x + 1]], color_table[lower[x]], color_table[lower[x + 1]]);
        return brightness_changes_nothing ? sample : brighten(sample);
    }
    static bool given(int x) { return given_in_pair(x) || given_in_pair(x + 1); }
};

// Deliberate: every slot is a sample, not every second one, and the left
// neighbour of a byte's first slot is index 0, not the last slot of the
// byte before.
struct PackedPair {
    static constexpr bool QUARTER = true;
    static constexpr int STEP = 1;
    BitmapLayout layout;
    bool brightness_changes_nothing;
    bool first_in_byte(int x) const { return x % layout.pixels_per_byte == 0; }
    ColorEntry color(int x) const
    {
        const uint8_t* upper = first_row.bytes;
        const uint8_t* lower = second_row.bytes;
        const uint8_t upper_left = first_in_byte(x) ? 0 : packed_index(upper, x - 1, layout);
        const uint8_t lower_left = first_in_byte(x) ? 0 : packed_index(lower, x - 1, layout);
        const ColorEntry sample = average(color_table[packed_index(upper, x, layout)],
                                          color_table[upper_left],
                                          color_table[packed_index(lower, x, layout)],
                                          color_table[lower_left]);
        return brightness_changes_nothing ? sample : brighten(sample);
    }
    bool given(int x) const { return given_in_pair(x) || (!first_in_byte(x) && given_in_pair(x - 1)); }
};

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

    long pixels() const
    {
        long sum = 0;
        for (int i = 0; i < count; ++i) {
            sum += runs[i].end - runs[i].begin;
        }
        return sum;
    }

    // Columns 0 to limit - 1; the 16-bit wraps can bring several runs.
    ShownColumns(int limit, const Placement& placement)
    {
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
};

// What every row of the picture shares, worked out once.
struct RowPass {
    BitmapLayout layout;
    int16_t row_length;
    Placement placement;
    ShownColumns shown;
    bool brightness_changes_nothing;
    // Drawn at its own size, once: no doubling, halving or tiles.
    bool own_size_once;
    // Each row one sequence, or each made in parts (row_is_one_sequence).
    SequenceMade rows_made;

    RowPass(const BitmapLayout& layout, int16_t row_length, int16_t x_offset, int16_t y_offset,
            bool brightness_changes_nothing)
        : layout(layout), row_length(row_length), placement(placement_of(layout, x_offset, y_offset)),
          shown(pixels_decoded(layout, row_length), placement), brightness_changes_nothing(brightness_changes_nothing),
          own_size_once(placement.zoom == 1 && !placement.quarter_size && !placement.tiling),
          rows_made(row_is_one_sequence(placement, shown.pixels()) ? SequenceMade::whole : SequenceMade::in_parts)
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
};

// Draws one row, or one pair at quarter size, of samples as one board
// sequence: a signal waits for the row to be whole. The common case, a
// picture at its own size drawn once with every sample given, has a loop
// of its own that the placement's constants fold into; every other run
// takes the general loop, whose samples may be skipped, doubled, halved
// or tiled. The pass comes as a copy whose address goes nowhere, so that
// what every pixel reads of it stays in registers: through a reference,
// a store to the board might change it. Flattened, so that a row's pixels
// are placed and drawn without a call, the board's accesses taken in
// whole, and the device's selection and counts stay in registers from
// pixel to pixel. A call of its own a row, in every build: what a row
// costs is its pixels.
template <typename Ports, typename Samples>
[[gnu::flatten, gnu::noinline]] void draw_row(const RowPass pass, int16_t image_y, bool some_skipped,
                                              const Samples samples)
{
    if (!row_can_be_shown(pass.placement, image_y)) {
        return;
    }
    // Whether the samples are halved is theirs to say, for the compiler to
    // fold.
    Placement placed = pass.placement;
    placed.quarter_size = Samples::QUARTER;
    BoardSequence<Ports> sequence(rows_of(placed, image_y), pass.rows_made);
    const ShownColumns& shown = pass.shown;
    if (!Samples::QUARTER && pass.own_size_once && !some_skipped) {
        // At its own size a run of shown columns lands on the screen as one
        // stretch from its first column's place, which is where place_pixel
        // puts each: the screen's bounds are the loop's, not each pixel's.
        const auto screen_y = cut16(image_y + pass.placement.y_offset);
        for (int i = 0; i < shown.count; ++i) {
            const int begin = shown.runs[i].begin;
            const int first_x = cut16(begin + pass.placement.x_offset);
            const int pixels = shown.runs[i].end - begin;
            const int end_x = first_x + pixels < SCREEN_WIDTH ? first_x + pixels : SCREEN_WIDTH;
            for (int x = first_x < 0 ? 0 : first_x; x < end_x; ++x) {
                const ColorEntry color = samples.color(begin + (x - first_x));
                sequence.put_pixel(cut16(x), screen_y, color.red, color.green, color.blue);
            }
        }
        return;
    }
    for (int i = 0; i < shown.count; ++i) {
        const int step = Samples::STEP;
        for (int x = (shown.runs[i].begin + step - 1) / step * step; x < shown.runs[i].end; x += step) {
            if (some_skipped && !samples.given(x)) {
                continue;
            }
            const ColorEntry color = samples.color(x);
            place_pixel(placed, sequence, cut16(x), image_y, color.blue, color.green, color.red);
        }
    }
}

// The row or pair just read, drawn by the loop of its kind of row: each
// kind a loop of its own, free of the tests between them.
template <typename Ports>
void draw_rows_read(const RowPass& pass, int16_t image_y, bool some_skipped)
{
    const BitmapLayout& layout = pass.layout;
    const bool plain = pass.brightness_changes_nothing;
    const bool quarter = pass.placement.quarter_size;
    switch (rule_of(layout.bit_count)) {
    case RowRule::direct:
        if (quarter) {
            draw_row<Ports>(pass, image_y, some_skipped, DirectPair{layout.bytes_per_unit, layout.bit_count, plain});
        } else if (layout.bit_count == 16) {
            draw_row<Ports>(pass, image_y, some_skipped, DirectRow<16>{});
        } else if (layout.bit_count == 32) {
            draw_row<Ports>(pass, image_y, some_skipped, DirectRow<32>{});
        } else if (plain) {
            draw_row<Ports>(pass, image_y, some_skipped, DirectRow<24>{});
        } else {
            draw_row<Ports>(pass, image_y, some_skipped, BrightenedRow24{});
        }
        break;
    case RowRule::indexed:
        if (quarter) {
            draw_row<Ports>(pass, image_y, some_skipped, IndexedPair{plain});
        } else {
            draw_row<Ports>(pass, image_y, some_skipped, IndexedRow{});
        }
        break;
    case RowRule::packed:
        if (quarter) {
            draw_row<Ports>(pass, image_y, some_skipped, PackedPair{layout, plain});
        } else {
            draw_row<Ports>(pass, image_y, some_skipped, PackedRow{layout});
        }
        break;
    }
}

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

// Passes over bytes of rows the screen never shows: seeks past all but
// the last, and reads that, so that a file that ends among them is found
// there. False, back where it was, where the file cannot be sought in or
// ends among them: the rows are then read one by one, as they always
// were, and fail as a read of them fails.
bool pass_over(InputFile* stream, long bytes)
{
    uint8_t last;
    if (!seek_input(stream, bytes - 1, SeekFrom::current)) {
        return false;
    }
    if (read_input(stream, &last, 1) == 1) {
        return true;
    }
    seek_input(stream, -(bytes - 1), SeekFrom::current);
    return false;
}

template <typename Ports>
void decode_uncompressed_rows(InputFile* stream, const RowPass& pass, int rows)
{
    const BitmapLayout& layout = pass.layout;
    const int16_t row_length = pass.row_length;
    const auto padding = cut16(row_length % 4 != 0 ? 4 - row_length % 4 : 0);
    const auto length = static_cast<size_t>(row_length);
    const bool quarter_size = view_options.quarter_size != 0;
    const int step = quarter_size ? 2 : 1;
    // Bottom-up files start with the last picture row, top-down files with
    // row 0; a pair is this row and the next one read.
    const auto image_y_at = [&](int rows_done) {
        return cut16(layout.top_down != 0 ? rows_done : rows - 1 - rows_done);
    };
    // Rows from here to there are read one by one: passing over them
    // failed.
    int read_until = 0;
    for (int rows_done = 0; rows_done < rows; rows_done += step) {
        // A stretch of rows that can never be shown is passed over whole:
        // nothing but its progress lines shows of it. A pair's second row
        // stays behind where the next pair is shown, as the odd last pair
        // keeps it.
        int hidden = 0;
        if (rows_done >= read_until && row_length > 0) {
            while (rows_done + hidden * step < rows &&
                   !row_can_be_shown(pass.placement, image_y_at(rows_done + hidden * step))) {
                ++hidden;
            }
            if (quarter_size && hidden > 0 && rows_done + hidden * step < rows) {
                --hidden;
            }
        }
        if (hidden > 0) {
            const long bytes = static_cast<long>(hidden) * step * (row_length + padding);
            if (pass_over(stream, bytes)) {
                for (int i = 0; i < hidden; ++i) {
                    show_progress(image_y_at(rows_done + i * step));
                }
                rows_done += (hidden - 1) * step;
                continue;
            }
            read_until = rows_done + hidden * step;
        }
        const auto image_y = image_y_at(rows_done);
        show_progress(image_y);
        if (row_length == 0 || read_input(stream, first_row.bytes, length) != length) {
            report_error("Read error (body ERROR or EOF)");
        }
        bool second_row_cut_by_end = false;
        if (quarter_size) {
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
        }
        draw_rows_read<Ports>(pass, image_y, false);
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
            draw_rows_read<Ports>(pass, image_y, some_skipped);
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
    const bool brightness_changes_nothing = work_out_brightened();
    const uint8_t* row_brightness = view_options.quarter_size != 0 ? nullptr : brightened;
    blue_field = ChannelField(layout.blue_mask, row_brightness);
    green_field = ChannelField(layout.green_mask, row_brightness);
    red_field = ChannelField(layout.red_mask, row_brightness);
    for (int i = 0; i < COLOR_TABLE_SIZE; ++i) {
        shown_colors[i] = brighten(color_table[i]);
    }
    const RowPass pass(layout, row_length, x_offset, y_offset, brightness_changes_nothing);
    with_board_ports([&](auto ports) {
        if (is_run_length(layout)) {
            decode_run_length_rows<decltype(ports)>(stream, pass, rows);
        } else {
            decode_uncompressed_rows<decltype(ports)>(stream, pass, rows);
        }
    });
}
