// The -i listing: headers and colour-table entries, each stream whole.
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <gtest/gtest.h>

namespace {

// What one four-byte entry leaves on the error stream: a colour before the index, one before each
// of its four bytes, then a reset. The text those escapes colour goes to standard output, so with
// the streams captured apart they run together like this.
const std::string QUAD_ESCAPES = "\033[43m\033[36m\033[32m\033[31m\033[37m\033[m";
// A three-byte entry has one colour fewer, as no fourth byte is listed, and its index gets
// background 47 where the four-byte one gets 43.
const std::string TRIPLE_ESCAPES = "\033[47m\033[36m\033[32m\033[31m\033[m";

// Both forms fill three columns for a byte, but the blank falls on opposite sides: 16 gives " 16"
// in decimal and "10 " in hexadecimal.
std::string value_text(int value, bool hex)
{
    char text[16];
    std::snprintf(text, sizeof text, hex ? "%02X " : "%3d", value);
    return text;
}

// The index stays decimal even when the values are hexadecimal, and nothing parts it from the
// first value: index 5 before 16 reads "  5 16" in decimal but "  510 " in hexadecimal.
std::string quad_text(int index, std::array<std::uint8_t, 4> entry, bool hex)
{
    char text[16];
    std::snprintf(text, sizeof text, "%3d", index);
    return text + value_text(entry[0], hex) + value_text(entry[1], hex) + value_text(entry[2], hex) +
           value_text(entry[3], hex) + " ";
}

// Unlike the four-byte form, the index takes four columns and a blank, two blanks close the entry,
// and entry[3] is left out because a three-byte table does not store it.
std::string triple_text(int index, std::array<std::uint8_t, 4> entry, bool hex)
{
    char text[16];
    std::snprintf(text, sizeof text, "%4d ", index);
    return text + value_text(entry[0], hex) + value_text(entry[1], hex) + value_text(entry[2], hex) + "  ";
}

// The escapes do not depend on an entry's values, so a listing of n entries is expected to leave n
// copies of the same string; 0 gives an empty one.
std::string repeated(const std::string& text, std::size_t times)
{
    std::string all;
    for (std::size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// An 8-bit picture 2 x 1 whose table has three entries.
BmpImage short_table_picture()
{
    // Entry bytes stand in file order: blue, green, red, then the reserved byte. The reserved
    // bytes differ (0, 7, 255), so a listing that dropped or fixed the fourth value would fail.
    BmpImage image{.width = 2,
                   .height = 1,
                   .bit_count = 8,
                   .colors_used = 3,
                   .palette = {{{16, 32, 48, 0}}, {{255, 0, 128, 7}}, {{1, 200, 99, 255}}},
                   .rows = {{0, 2}}};
    return image;
}

// The sizes follow from the picture: 14 bytes of file header, 40 of info header and 3 entries of 4
// put the pixels at 66, and the 2-byte row padded to 4 makes 70. The text is compared byte for
// byte, spelling and tabs included.
const std::string SHORT_TABLE_HEADERS =
    "\tFile size    (bfSize)         :      70 bytes\n"
    "\t   ---       (bfReserved1)    :       0\n"
    "\t   ---       (bfReserved2)    :       0\n"
    "\tOffset       (bfOffBits)      :      66\n\n"
    "\tInfo. size    (biSize)        :      40\n"
    "\tBitmap width  (biWidth)       :       2 pixel\n"
    "\tBitmap height (biHeight)      :       1 pixel\n"
    "\tBitmap planes (biPlanes)      :       1\n"
    "\tBit count     (biBitCount)    :       8 bit per pixel\n"
    "\tCompres. type (biCompression) :       0 (No compression)\n"
    "\tX pels./m. (biXpelsPerMeter)  :       0 pixel per meter\n"
    "\tY pels./m. (biYpelsPerMeter)  :       0 pixel per meter\n"
    "\tImage col.    (biClrUsed)     :       3\n"
    "\tImporant col. (biClrImportant):       0\n"
    "\n";

std::string name_line(const std::string& name) { return "\n" + file_name_line(name); }

TEST(Listing, ShortTableInDecimalAndHexadecimal)
{
    const BmpImage image = short_table_picture();
    for (bool hex : {false, true}) {
        // A new directory for each pass keeps what the decimal run leaves from reaching the
        // hexadecimal one.
        ScratchDirectory directory;
        SCOPED_TRACE(hex);
        directory.write("p.bmp", encode_bmp(image));
        const ProcessResult result = run_kelvo(directory, {hex ? "-ix" : "-i", "p.bmp"});
        std::string entries;
        for (int i = 0; i < 3; ++i) {
            entries += quad_text(i, image.palette[static_cast<std::size_t>(i)], hex);
        }
        EXPECT_EQ(result.out, name_line("p.bmp") + SHORT_TABLE_HEADERS + entries + "\n\n");
        EXPECT_EQ(result.err, CLEAR_SCREEN + repeated(QUAD_ESCAPES, 3));
        EXPECT_EQ(result.status, 0);
    }
    // The entry texts the format gives, written out once.
    EXPECT_EQ(quad_text(5, {16, 32, 48, 0}, false), "  5 16 32 48  0 ");
    // The expected listings above are built with these helpers, so a mistake shared by helper and
    // listing shows only against literals like these.
    EXPECT_EQ(quad_text(5, {16, 32, 48, 0}, true), "  510 20 30 00  ");
    EXPECT_EQ(triple_text(5, {16, 32, 48, 0}, false), "   5  16 32 48  ");
}

TEST(Listing, BothStreamsThroughOnePipeInterleaveEntryByEntry)
{
    ScratchDirectory directory;
    directory.write("p.bmp", encode_bmp(short_table_picture()));
    // With true, both streams arrive in result.out in the order they were written. An escape held
    // back in a buffer, or text sent late, would land beside the wrong value, which separate
    // captures cannot show.
    const ProcessResult result = run_kelvo(directory, {"-i", "p.bmp"}, true);
    const std::string expected = CLEAR_SCREEN + name_line("p.bmp") + SHORT_TABLE_HEADERS +
                                 "\033[43m  0\033[36m 16\033[32m 32\033[31m 48\033[37m  0\033[m " +
                                 "\033[43m  1\033[36m255\033[32m  0\033[31m128\033[37m  7\033[m " +
                                 "\033[43m  2\033[36m  1\033[32m200\033[31m 99\033[37m255\033[m " + "\n\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, 0);
}

TEST(Listing, CoreHeaderWithTripleEntries)
{
    BmpImage image;
    image.header_size = 12;
    // The 12-byte header keeps its width in 16 bits, where 40000 read as signed would be -25536;
    // the listing is expected to show 40000.
    image.width = 40000;  // a negative width, listed as read
    image.height = 1;
    image.bit_count = 1;
    image.palette = {{{0, 0, 0, 0}}, {{255, 254, 253, 0}}};
    ScratchDirectory directory;
    directory.write("p.bmp", encode_bmp(image));
    // With U the run ends after the headers: no entries, no escapes, and success although the
    // picture has no rows. The 32 bytes are 14 + 12 + 2 entries of 3.
    const ProcessResult result = run_kelvo(directory, {"-ixU", "p.bmp"});
    EXPECT_EQ(result.out,
              name_line("p.bmp") +
                  "\tFile size    (bfSize)         :      32 bytes\n"
                  "\t   ---       (bfReserved1)    :       0\n"
                  "\t   ---       (bfReserved2)    :       0\n"
                  "\tOffset       (bfOffBits)      :      32\n\n"
                  "\tInfo. size    (bcSize)        :      12\n"
                  "\tbitmap width  (bcWidth)       :   40000 pixel\n"
                  "\tBitmap height (bcHeight)      :       1 pixel\n"
                  "\tBitmap planes (bcPlanes)      :       1\n"
                  "\tBit count     (bcbitCount)    :       1 bit per pixel\n"
                  "\n");
    EXPECT_EQ(result.err, CLEAR_SCREEN);
    EXPECT_EQ(result.status, 0);

    // The same picture is made drawable: three pixels wide, with 0xA0 giving the bits 1, 0, 1.
    image.width = 3;
    image.rows = {{0xA0}};
    directory.write("p.bmp", encode_bmp(image));
    const ProcessResult drawn = run_kelvo(directory, {"-ix", "p.bmp"});
    const std::string table = triple_text(0, image.palette[0], true) + triple_text(1, image.palette[1], true);
    // The headers were checked above, so just the tail is compared: the table's length plus 2 for
    // the closing newlines.
    EXPECT_EQ(drawn.out.substr(drawn.out.size() - table.size() - 2), table + "\n\n");
    EXPECT_EQ(drawn.err, CLEAR_SCREEN + repeated(TRIPLE_ESCAPES, 2));
    EXPECT_EQ(drawn.status, 0);
}

TEST(Listing, FullColorWithAndWithoutATable)
{
    BmpImage image{.width = 1, .height = 1, .rows = {{1, 2, 3}}};
    ScratchDirectory directory;
    directory.write("p.bmp", encode_bmp(image));
    const ProcessResult plain = run_kelvo(directory, {"-i", "p.bmp"});
    // Splitting at the colour count leaves the end of the listing to compare, where a 24-bit
    // picture without a table gets the full colour line in place of entries.
    const std::string headers = plain.out.substr(0, plain.out.find("\tImage col."));
    EXPECT_EQ(plain.out.substr(headers.size()),
              "\tImage col.    (biClrUsed)     :       0\n"
              "\tImporant col. (biClrImportant):       0\n"
              "\n* FULL COLOR *\n\n");
    EXPECT_EQ(plain.err, CLEAR_SCREEN);

    // A 24-bit picture may still carry a table. Once the count is 2 its entries are listed and the
    // full colour line is gone.
    image.colors_used = 2;
    image.palette = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}};
    directory.write("p.bmp", encode_bmp(image));
    const ProcessResult tabled = run_kelvo(directory, {"-i", "p.bmp"});
    EXPECT_EQ(tabled.out.substr(tabled.out.find("\tImage col.")),
              "\tImage col.    (biClrUsed)     :       2\n"
              "\tImporant col. (biClrImportant):       0\n"
              "\n" +
                  quad_text(0, image.palette[0], false) + quad_text(1, image.palette[1], false) + "\n\n");
    EXPECT_EQ(tabled.err, CLEAR_SCREEN + repeated(QUAD_ESCAPES, 2));
}

TEST(Listing, CompressedHeaderListsTheImageSizeAndNegativeValuesUnsigned)
{
    // A compression other than 0 adds the image size line and loses the "(No compression)" note.
    // The size is listed as the header states it, 8, though the file holds just 4 bytes of pixels
    // (58 - 54). A height of -1 appears as 2^32 - 1, overrunning its seven columns.
    BmpImage image;
    image.width = 1;
    image.height = -1;
    image.compression = 1;
    image.size_image = 8;
    image.x_pels_per_meter = -1;
    image.y_pels_per_meter = 2835;
    image.colors_important = 9;
    image.rows = {{1, 2, 3}};
    ScratchDirectory directory;
    directory.write("p.bmp", encode_bmp(image));
    const ProcessResult result = run_kelvo(directory, {"-iU", "p.bmp"});
    EXPECT_EQ(result.out,
              name_line("p.bmp") +
                  "\tFile size    (bfSize)         :      58 bytes\n"
                  "\t   ---       (bfReserved1)    :       0\n"
                  "\t   ---       (bfReserved2)    :       0\n"
                  "\tOffset       (bfOffBits)      :      54\n\n"
                  "\tInfo. size    (biSize)        :      40\n"
                  "\tBitmap width  (biWidth)       :       1 pixel\n"
                  "\tBitmap height (biHeight)      : 4294967295 pixel\n"
                  "\tBitmap planes (biPlanes)      :       1\n"
                  "\tBit count     (biBitCount)    :      24 bit per pixel\n"
                  "\tCompres. type (biCompression) :       1\n"
                  "\tComp. size    (biSizeImage)   :       8 bytes\n"
                  "\tX pels./m. (biXpelsPerMeter)  : 4294967295 pixel per meter\n"
                  "\tY pels./m. (biYpelsPerMeter)  :    2835 pixel per meter\n"
                  "\tImage col.    (biClrUsed)     :       0\n"
                  "\tImporant col. (biClrImportant):       9\n"
                  "\n");
    EXPECT_EQ(result.status, 0);
}

TEST(Listing, ATableCutShortListsWhatArrivedThenFails)
{
    // colors_used stays 0, which for 8 bits means a full table of 256 entries.
    BmpImage image{.width = 1, .height = 1, .bit_count = 8};
    for (int i = 0; i < 256; ++i) {
        image.palette.push_back({static_cast<std::uint8_t>(i), 1, 2, 3});
    }
    std::vector<std::uint8_t> bytes = encode_bmp(image);
    // Cuts the file after the headers (54), ten whole entries and 3 of the 4 bytes of the
    // eleventh.
    bytes.resize(54 + 10 * 4 + 3);
    ScratchDirectory directory;
    directory.write("p.bmp", bytes);
    const ProcessResult result = run_kelvo(directory, {"-i", "p.bmp"});
    std::string entries;
    for (int i = 0; i < 10; ++i) {
        entries += quad_text(i, image.palette[static_cast<std::size_t>(i)], false);
    }
    // The partial eleventh entry is not listed, and the two newlines that close a whole table are
    // missing, because the run fails before reaching them.
    EXPECT_EQ(result.out.substr(result.out.find("(biClrImportant)")), "(biClrImportant):       0\n\n" + entries);
    EXPECT_EQ(result.err, CLEAR_SCREEN + repeated(QUAD_ESCAPES, 10) + fatal("Read error (RGBQUAD)"));
    EXPECT_EQ(result.status, 2);
    const auto board = load_board(directory.board());
    ASSERT_NE(board, nullptr);
    // The board file exists by then, but the failed run leaves its mode at 0.
    EXPECT_EQ(board->mode, 0);

    image.header_size = 12;
    bytes = encode_bmp(image);
    // The same cut in a 12-byte header's table: 26 bytes of headers, three whole entries and 2
    // bytes of the fourth. Without -i there is no listing, so the message follows the clear screen
    // directly.
    bytes.resize(26 + 3 * 3 + 2);
    directory.write("p.bmp", bytes);
    const ProcessResult core = run_kelvo(directory, {"p.bmp"});
    EXPECT_EQ(core.err, CLEAR_SCREEN + fatal("Read error (RGBTRIPLE)"));
    EXPECT_EQ(core.status, 2);
}

TEST(Listing, MoreColorsThanTheTableHoldsAreListedAndThePictureDraws)
{
    BmpImage image{.width = 1, .height = 1, .bit_count = 8, .colors_used = 300};
    for (int i = 0; i < 300; ++i) {
        // The first two bytes together tell the entries apart beyond 255: entry 255 is {255, 0}
        // and entry 299 is {43, 1}.
        image.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0});
    }
    // 255 is the highest index an 8-bit pixel can hold, so entries 256 to 299 can be listed but
    // not drawn.
    image.rows = {{255}};
    ScratchDirectory directory;
    directory.write("p.bmp", encode_bmp(image));

    const ProcessResult headers_only = run_kelvo(directory, {"-iU", "p.bmp"});
    const std::string last_lines =
        "\tImage col.    (biClrUsed)     :     300\n"
        "\tImporant col. (biClrImportant):       0\n\n";
    EXPECT_EQ(headers_only.out.substr(headers_only.out.size() - last_lines.size()), last_lines);
    EXPECT_EQ(headers_only.err, CLEAR_SCREEN);
    EXPECT_EQ(headers_only.status, 0);

    const ProcessResult drawn = run_kelvo(directory, {"-i", "p.bmp"});
    std::string entries;
    for (int i = 0; i < 300; ++i) {
        entries += quad_text(i, image.palette[static_cast<std::size_t>(i)], false);
    }
    EXPECT_EQ(drawn.out.substr(drawn.out.size() - entries.size() - 2), entries + "\n\n");
    EXPECT_EQ(drawn.err, CLEAR_SCREEN + repeated(QUAD_ESCAPES, 300));
    EXPECT_EQ(drawn.status, 0);
    const auto board = load_board(directory.board());
    ASSERT_NE(board, nullptr);
    // If the surplus entries had been written over the last place, this would read 43.
    EXPECT_EQ(value_of(board->frame[0][0][2]), 255);  // entry 255's blue, not entry 299's

    // The file that -i lists and draws is refused under -m, with the same status 2 as a read
    // error.
    const ProcessResult charted = run_kelvo(directory, {"-m", "p.bmp"});
    EXPECT_EQ(charted.err, CLEAR_SCREEN + fatal("Color table not exitst"));
    EXPECT_EQ(charted.status, 2);
}

}  // namespace
