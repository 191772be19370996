// make_seeds TARGET DIR: a seed corpus for one fuzz target. For decode:
// small valid and broken files, each behind the two option bytes; for
// command_line: argument vectors; for board_file: state files; for trace:
// port traces, whole, cut and broken.
#include "sim/board_state.hpp"
#include "tests/fuzz/board_file_input.hpp"
#include "tools/bmp_writer.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

int written = 0;

void save_bytes(const std::string& directory, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = directory + "/seed-" + std::to_string(written++);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

void save(const std::string& directory, std::uint8_t first, std::uint8_t second, std::vector<std::uint8_t> bytes)
{
    bytes.insert(bytes.begin(), {first, second});
    save_bytes(directory, bytes);
}

BmpImage small(std::uint16_t bit_count, int width, int height, std::uint32_t header_size = 40)
{
    BmpImage image{.header_size = header_size, .width = width, .height = height, .bit_count = bit_count};
    const int colors = bit_count <= 8 ? 1 << bit_count : 0;
    for (int i = 0; i < colors; ++i) {
        image.palette.push_back({static_cast<std::uint8_t>(i * 7),
                                 static_cast<std::uint8_t>(i * 13),
                                 static_cast<std::uint8_t>(i * 31),
                                 0});
    }
    const int row_bytes = (width * bit_count + 7) / 8;
    for (int y = 0; y < (height < 0 ? -height : height); ++y) {
        std::vector<std::uint8_t> row;
        for (int i = 0; i < row_bytes; ++i) {
            row.push_back(static_cast<std::uint8_t>(i * 37 + y * 11));
        }
        image.rows.push_back(row);
    }
    return image;
}

void command_line_seeds(const std::string& directory)
{
    using namespace std::string_literals;
    for (const std::string& arguments : {"-c\0pic"s,
                                         "-tbs\0a.bmp\0"
                                         "50"s,
                                         "-?"s,
                                         "-i\0dir.d/x\0+75"s,
                                         "-r"s,
                                         "-hq\0p"s,
                                         "-Cu"s,
                                         "-zym\0p\0 -3"s,
                                         "-x\0-U\0\x82\x5c"
                                         "a"s,
                                         std::string(126, 'n')}) {
        save_bytes(directory, std::vector<std::uint8_t>(arguments.begin(), arguments.end()));
    }
}

void board_file_seeds(const std::string& directory)
{
    // A board's header, stretched to the board's size, then as it is.
    std::vector<std::uint8_t> header(BOARD_STATE_MAGIC, BOARD_STATE_MAGIC + sizeof BOARD_STATE_MAGIC);
    put_le32(header, BOARD_STATE_VERSION);
    put_le32(header, static_cast<std::uint32_t>(BOARD_STATE_SIZE));
    for (std::uint8_t mode : {1, 3, 0, 5, 7}) {
        header.insert(header.begin(), mode);
        save_bytes(directory, header);
        header.erase(header.begin());
    }
    save_bytes(directory, {1, 'x'});
    // And one that goes through a board on disk, four bytes more picking it.
    std::vector<std::uint8_t> through_files(header);
    through_files.insert(through_files.begin(), 1);
    const std::size_t pick_at = through_files.size();
    through_files.resize(pick_at + 4);
    for (std::uint32_t pick = 0; !goes_through_files(input_hash(through_files.data(), through_files.size())); ++pick) {
        std::memcpy(&through_files[pick_at], &pick, sizeof pick);
    }
    save_bytes(directory, through_files);
}

void decode_seeds(const std::string& directory)
{
    const std::uint8_t option_sets[][2] = {
        {0, 99}, {1, 49}, {4 | 2 << 3, 99}, {3 | 1 << 3, 32}, {0x20 | 0x40, 250}, {0x80 | 2, 99}};
    const BmpImage pictures[] = {
        small(1, 10, 3),
        small(2, 7, 2),
        small(4, 5, 3),
        small(8, 3, 3),
        small(24, 3, 2),
        small(16, 3, 2),
        small(32, 2, 2),
        small(8, 4, -3),
        small(24, 2, -2),
        small(8, 5, 3, 12),
        small(1, 9, 2, 12),
        small(24, 3, 3, 12),
    };
    for (const auto& options : option_sets) {
        for (const BmpImage& picture : pictures) {
            const std::vector<std::uint8_t> bytes = encode_bmp(picture);
            save(directory, options[0], options[1], bytes);
        }
    }
    // Broken ones: cut at the boundaries, odd header sizes and counts.
    const std::vector<std::uint8_t> whole = encode_bmp(small(8, 3, 3));
    for (std::size_t cut : {0, 13, 14, 17, 30, 53, 54, 60, 1078, 1081, 1083}) {
        save(directory, 2 << 3, 99, std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)));
    }
    BmpImage odd = small(8, 3, 3);
    odd.colors_used = 300;
    save(directory, 0x80, 99, encode_bmp(odd));
    odd.colors_used = 0x8000;
    save(directory, 0, 99, encode_bmp(odd));
    odd = small(8, 3, 3);
    odd.header_size = 108;
    save(directory, 0, 99, encode_bmp(odd));
    odd = small(3, 4, 2);
    save(directory, 0, 99, encode_bmp(odd));
    odd = small(24, 1365, 1);
    save(directory, 2 << 3, 99, encode_bmp(odd));
    // Run-length streams: every escape, at both depths, and bit fields.
    const std::vector<std::uint8_t> streams[] = {
        {3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 0, 2, 1, 1, 2, 7, 0, 0, 0, 1},
        {2, 9, 0, 0, 0, 2, 2, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 1},
        {0, 2, 1, 5},
    };
    for (const auto& stream : streams) {
        for (const auto& [bits, compression] : {std::pair{8, 1}, std::pair{4, 2}}) {
            BmpImage rle = small(static_cast<std::uint16_t>(bits), 6, 3);
            rle.compression = static_cast<std::uint32_t>(compression);
            rle.rows.clear();
            rle.pixel_data = stream;
            save(directory, 0, 99, encode_bmp(rle));
            save(directory, 1 << 3, 50, encode_bmp(rle));
        }
    }
    for (const auto& [bits, masks] : {std::pair{16, std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F}},
                                      std::pair{32, std::vector<std::uint32_t>{0x3FF00000, 0x000FFC00, 0x3FF}}}) {
        BmpImage fields = small(static_cast<std::uint16_t>(bits), 3, 2);
        fields.compression = 3;
        fields.bit_fields = masks;
        save(directory, 0, 99, encode_bmp(fields));
        save(directory, 1 << 3, 99, encode_bmp(fields));
    }
}

void save_text(const std::string& directory, const std::string& text)
{
    save_bytes(directory, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void trace_seeds(const std::string& directory)
{
    const std::string header = "# lumarca trace 1\n";
    // A pixel drawn on a started board, as kelvo records one.
    const std::string pixel =
        "outb 00D0 1E\noutb 00D2 8C\noutb 00DE 01\noutw 00D4 0010\noutw 00D6 0020\n"
        "outb 00D8 FF\noutb 00DA 80\noutb 00DC 01\ninb 00D8 FF\n";
    save_text(directory, header + pixel);
    save_text(directory,
              header +
                  "bios start_text_display\n# a comment\n\n  \t\noutw 00D8 0000\nbios stop_text_display\n"
                  "bios stop_graphics_display\n");
    // Cut inside its last line, as a run killed as it wrote leaves it.
    save_text(directory, header + pixel.substr(0, pixel.size() - 5));
    // Accesses the board has no port or width for, a carriage return, a
    // header that is not one.
    save_text(directory, header + "outb 00D4 01\noutw 00D0 0001\ninb 00E0 00\n");
    save_text(directory, header + "outb 00D8 FF\r\n");
    save_text(directory, "# lumarca trace 2\n" + pixel);
    save_text(directory, header);
    // Lines near the recorders' form between pixels, where replay reads
    // the lines a block at a time and leaves any other to the line-by-line
    // reading: ports the board has not, or not for that access, digits and
    // blanks out of place, a line's end missing or doubled.
    // A reset's step, then accesses read in place: the same steps.
    save_text(directory, header + "reset bus\n" + pixel + pixel);
    for (const char* line : {"outb 00D4 01",  "outw 00DA 0001", "inb 00D0 00",    "outb 00D1 00",    "outw 00D9 0000",
                             "outb 01D8 FF",  "outb 00d8 FF",   "outb 00D8 fF",   "outw 00D8 00G0",  "outw 00D6 F0F",
                             "outb 00D8 FF ", "outb 00D8 FF\r", "outb  00D8 FF",  "outw 00D4 00100", "inb 00D8 F",
                             "inb 00DA FF",   "outb 00DG FF",   "outw 00D6 FFFF", "outb 00DE 00",    "\n"}) {
        save_text(directory, header + pixel + line + "\n" + pixel + pixel);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string target = argc == 3 ? argv[1] : "";
    if (target == "decode") {
        decode_seeds(argv[2]);
    } else if (target == "command_line") {
        command_line_seeds(argv[2]);
    } else if (target == "board_file") {
        board_file_seeds(argv[2]);
    } else if (target == "trace") {
        trace_seeds(argv[2]);
    } else {
        std::fputs("usage: make_seeds decode|command_line|board_file|trace DIR\n", stderr);
        return 2;
    }
    return 0;
}
