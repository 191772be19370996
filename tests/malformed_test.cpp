// Malformed files, each with its exact message and status: never a crash,
// an overrun or a hang.
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <gtest/gtest.h>

namespace {

// Runs kelvo as a separate process on BMP files that are cut short or carry odd header fields, and
// compares all of stderr and the exit status. Two tests give a small encoded picture to
// cut_everywhere, which runs the prefixes of the file with -c and with -s and asks a rule function
// for the message due. The other tests alter header fields or raw bytes and go to expect_outcome
// directly. An empty message stands for a normal end.
std::vector<std::uint8_t> first_bytes(const std::vector<std::uint8_t>& bytes, std::size_t size)
{
    // The end iterator is unchecked, so size must not pass bytes.size(); 0 gives an empty file.
    return {bytes.begin(), bytes.begin() + static_cast<long>(size)};
}

// flags reaches kelvo as one argument, so "-cm" combines two letters. The screen-clearing text is
// expected before a fatal message too.
void expect_outcome(const std::vector<std::uint8_t>& bytes, const std::string& flags, const std::string& message)
{
    ScratchDirectory directory;
    directory.write("p.bmp", bytes);
    const ProcessResult result = run_kelvo(directory, {flags, "p.bmp"});
    EXPECT_EQ(result.err, CLEAR_SCREEN + (message.empty() ? "" : fatal(message)));
    EXPECT_EQ(result.status, message.empty() ? 0 : 2);
}

// What a file cut after size bytes ends with; "" for a normal end.
using CutRule = std::string (*)(std::size_t size, bool quarter);

void cut_everywhere(const std::vector<std::uint8_t>& whole, CutRule rule)
{
    // The bound is inclusive: the uncut file runs as well, and the rule must return an empty
    // string for it.
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        for (bool quarter : {false, true}) {
            SCOPED_TRACE(testing::Message() << size << " bytes" << (quarter ? ", -s" : ""));
            expect_outcome(first_bytes(whole, size), quarter ? "-s" : "-c", rule(size, quarter));
        }
    }
}

TEST(Malformed, AnInfoHeaderFileCutAtEveryByte)
{
    // 8 bits, 3 x 2, four colours: rows of 3 bytes and 1 of padding.
    BmpImage image{.width = 3,
                   .height = 2,
                   .bit_count = 8,
                   .colors_used = 4,
                   .palette = {{{1, 2, 3, 0}}, {{4, 5, 6, 0}}, {{7, 8, 9, 0}}, {{10, 11, 12, 0}}},
                   .rows = {{0, 1, 2}, {3, 2, 1}}};
    const std::vector<std::uint8_t> whole = encode_bmp(image);
    // 14 bytes of file header, 40 of info header, 4 entries of 4 bytes and 2 rows of 4 make 78.
    // The limits in the rule are running sums of these parts.
    ASSERT_EQ(whole.size(), 78u);
    // The return type must be spelled out: the literals alone would give const char*, and the
    // lambda would then not convert to CutRule. A capture would prevent the conversion too.
    cut_everywhere(whole, [](std::size_t size, bool quarter) -> std::string {
        if (size < 14)
            return "Read error (BITMAPFILEHEADER)";
        if (size < 18)
            return "Read error (BITMAPHEADER[0])";
        if (size < 54)
            return "Read error (BITMAPINFOHEADER)";
        if (size < 70)
            return "Read error (RGBQUAD)";
        if (size < 73)
            return "Read error (body ERROR or EOF)";
        if (size == 73)
            return quarter ? "Read error (Padding1)" : "Read error (Padding)";
        // With -s a second row cut by the end of the file is not a failure.
        if (size < 77)
            return quarter ? "" : "Read error (body ERROR or EOF)";
        // Both rows are complete and the last padding byte is not there, which fails with -s as
        // well, unlike a cut inside the second row.
        if (size == 77)
            return "Read error (Padding)";
        return "";
    });
}

TEST(Malformed, ACoreHeaderFileCutAtEveryByte)
{
    // 1 bit, 9 x 2: rows of 2 bytes and 2 of padding, a table of triples.
    BmpImage image{.header_size = 12,
                   .width = 9,
                   .height = 2,
                   .bit_count = 1,
                   .palette = {{{0, 0, 0, 0}}, {{255, 255, 255, 0}}},
                   .rows = {{0xAA, 0x80}, {0x55, 0x00}}};
    const std::vector<std::uint8_t> whole = encode_bmp(image);
    // 14 + 12 bytes of headers, 2 entries of 3 bytes and 2 rows of 4 make 40. Nine pixels of 1 bit
    // take 2 bytes, so sizes 34 and 35 end in the first row's padding.
    ASSERT_EQ(whole.size(), 40u);
    cut_everywhere(whole, [](std::size_t size, bool quarter) -> std::string {
        if (size < 14)
            return "Read error (BITMAPFILEHEADER)";
        if (size < 18)
            return "Read error (BITMAPHEADER[0])";
        if (size < 26)
            return "Read error (BITMAPCOREHEADER)";
        if (size < 32)
            return "Read error (RGBTRIPLE)";
        if (size < 34)
            return "Read error (body ERROR or EOF)";
        if (size < 36)
            return quarter ? "Read error (Padding1)" : "Read error (Padding)";
        if (size < 38)
            return quarter ? "" : "Read error (body ERROR or EOF)";
        if (size < 40)
            return "Read error (Padding)";
        return "";
    });
}

// The header and the data may disagree: height goes into the header, while rows_in_file sets how
// many rows follow it.
BmpImage eight_bit(std::int32_t width, std::int32_t height, int rows_in_file)
{
    BmpImage image{.width = width,
                   .height = height,
                   .bit_count = 8,
                   .colors_used = 2,
                   .palette = {{{0, 0, 0, 0}}, {{9, 9, 9, 0}}}};
    // Widths outside 1 to 4999 get 4 bytes a row, so a header can claim 32767 pixels without the
    // data for them.
    const int row_bytes = width > 0 && width < 5000 ? width : 4;
    image.rows = std::vector<std::vector<std::uint8_t>>(
        static_cast<std::size_t>(rows_in_file), std::vector<std::uint8_t>(static_cast<std::size_t>(row_bytes), 1));
    return image;
}

TEST(Malformed, OddHeaderValues)
{
    struct Case {
        std::string name;
        BmpImage image;
        std::string flags;
        std::string message;
    };
    std::vector<Case> cases;
    // The image is taken by value, so a variable such as all_colors can be changed and added again
    // without altering the earlier case.
    const auto add = [&](std::string name, BmpImage image, std::string flags, std::string message) {
        cases.push_back({std::move(name), std::move(image), std::move(flags), std::move(message)});
    };
    add("width 0", eight_bit(0, 1, 1), "-c", "Read error (body ERROR or EOF)");
    // The low 16 bits of 0x10000 are 0, so the outcome is that of width 0.
    add("biWidth 2^16: width 0", eight_bit(0x10000, 1, 1), "-c", "Read error (body ERROR or EOF)");
    add("height 0", eight_bit(4, 0, 0), "-c", "");
    add("top-down without rows", eight_bit(4, -1, 0), "-c", "Read error (body ERROR or EOF)");
    add("height 32767, one row", eight_bit(4, 32767, 1), "-c", "Read error (body ERROR or EOF)");
    add("height -32767, one row", eight_bit(4, -32767, 1), "-l", "Read error (body ERROR or EOF)");
    add("height -32768, one row", eight_bit(4, -32768, 1), "-c", "Read error (body ERROR or EOF)");
    add("width 32767", eight_bit(32767, 1, 1), "-c", "Bad width (32767 pixels of 8 bits)");
    add("width -32768", eight_bit(-32768, 1, 1), "-c", "Bad width (-32768 pixels of 8 bits)");
    add("biWidth -1", eight_bit(-1, 1, 1), "-c", "Bad width (-1 pixels of 8 bits)");

    for (std::uint16_t bit_count : {3, 9, 33, 65535}) {
        BmpImage image = eight_bit(4, 1, 1);
        image.bit_count = bit_count;
        add("bit count " + std::to_string(bit_count),
            image,
            "-c",
            "Unsupported bit count (" + std::to_string(bit_count) + ")");
    }
    BmpImage no_bits = eight_bit(4, 1, 1);
    no_bits.bit_count = 0;
    add("bit count 0", no_bits, "-c", "Bad bit count (0)");

    BmpImage all_colors = eight_bit(4, 1, 1);
    all_colors.colors_used = 0;
    // At 8 bits a count of 0 calls for 256 entries, 1024 bytes. Two entries and one row give 12,
    // so the table read meets the end of the file.
    add("colour count 0 without 256 entries", all_colors, "-c", "Read error (RGBQUAD)");
    all_colors.palette.resize(256);
    add("colour count 0 with 256 entries", all_colors, "-c", "");
    BmpImage many = eight_bit(4, 1, 1);
    many.colors_used = 257;
    many.palette.resize(257);
    add("colour count 257", many, "-c", "");
    add("colour count 257 charted", many, "-m", "Color table not exitst");
    for (std::uint32_t count : {65535u, 0x80000000u, 0xFFFFFFFFu}) {
        BmpImage image = eight_bit(4, 1, 1);
        image.colors_used = count;
        image.palette.clear();
        // Just the 4 bytes of the row follow the headers here, so a normal end shows that no table
        // entry was read.
        add("colour count " + std::to_string(count), image, "-cm", "");
    }

    for (std::uint32_t offset : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
        BmpImage image = eight_bit(4, 1, 1);
        image.off_bits = offset;
        add("bfOffBits " + std::to_string(offset), image, "-c", "Read error (body ERROR or EOF)");
    }

    BmpImage odd = eight_bit(4, 2, 0);
    odd.bit_count = 24;
    odd.width = 1365;
    odd.palette.clear();
    odd.colors_used = 0;
    // 1365 pixels of 3 bytes make 4095 bytes, and one byte of padding follows each row.
    odd.rows = std::vector<std::vector<std::uint8_t>>(2, std::vector<std::uint8_t>(4095, 200));
    add("odd row of 4095 bytes", odd, "-s", "");
    add("odd row of 4095 bytes, tiled", odd, "-ts", "");
    // Three rows leave the last one without a partner under -s.
    BmpImage wide = eight_bit(4096, 3, 3);
    add("wide row of 4096 bytes", wide, "-sc", "");
    add("wide row of 4096 bytes, doubled", wide, "-lb", "");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.flags);
        expect_outcome(encode_bmp(c.image), c.flags, c.message);
    }
}

// A height whose 16-bit cut says nothing true about the picture is refused
// before any row is read, whatever the file holds after the headers.
TEST(Malformed, HeightsThatSixteenBitsCannotHoldAreRefused)
{
    // Cut to 16 bits, several of these would pass for real heights: 65536 becomes 0, -65535
    // becomes 1 and -65736 becomes -200. The message must show the full value.
    for (const std::int32_t height : {32768,
                                      40000,
                                      65535,
                                      65536,
                                      0x7FFFFFFF,
                                      -32769,
                                      -40000,
                                      -65535,
                                      -65736,
                                      static_cast<std::int32_t>(0x80000000)}) {
        SCOPED_TRACE(height);
        expect_outcome(encode_bmp(eight_bit(4, height, 3)), "-c", "Bad height (" + std::to_string(height) + " rows)");
    }
    // A core header holds the height in 16 unsigned bits, so 65336 has to be reported as such and
    // not as -200.
    for (const std::int32_t height : {32768, 65336, 65535}) {
        SCOPED_TRACE(height);
        BmpImage core = eight_bit(4, height, 3);
        core.header_size = 12;
        core.palette.resize(256);  // a core header of 8 bits has all 256 entries
        expect_outcome(encode_bmp(core), "-c", "Bad height (" + std::to_string(height) + " rows)");
    }
}

TEST(Malformed, PixelDataOffsetAtOrPastTheEnd)
{
    const std::vector<std::uint8_t> whole = encode_bmp(eight_bit(4, 1, 1));
    for (std::size_t offset : {whole.size(), whole.size() + 1000}) {
        std::vector<std::uint8_t> bytes = whole;
        for (int i = 0; i < 4; ++i) {
            // Bytes 10 to 13 of the file hold the pixel data offset, lowest byte first. The file
            // has 66 bytes, so the second offset, 1066 or 0x42A, is stored as 2A 04 00 00.
            bytes[10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
        }
        SCOPED_TRACE(offset);
        expect_outcome(bytes, "-c", "Read error (body ERROR or EOF)");
    }
}

}  // namespace
