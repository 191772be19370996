// Faults in the file and information headers, each with its whole output.
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> picture_with(std::uint32_t header_size, std::uint16_t bit_count = 8)
{
    BmpImage image{.header_size = header_size,
                   .width = 4,
                   .height = 1,
                   .bit_count = bit_count,
                   .colors_used = header_size == 40 ? 1u : 0u,
                   .palette = {{{9, 9, 9, 0}}},
                   .rows = {{0, 0, 0, 0}}};
    return encode_bmp(image);
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> with_size_field(std::uint32_t size)
{
    std::vector<std::uint8_t> bytes = picture_with(40);
    for (int i = 0; i < 4; ++i) {
        bytes[14 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return bytes;
}

const std::string FILE_HEADER_LINES_14 =
    "\tFile size    (bfSize)         :      62 bytes\n"
    "\t   ---       (bfReserved1)    :       0\n"
    "\t   ---       (bfReserved2)    :       0\n"
    "\tOffset       (bfOffBits)      :      58\n\n";

TEST(Headers, EachFaultEndsWithItsMessage)
{
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string err_before;  // written before the fatal line
        std::string message;
    };
    std::vector<std::uint8_t> lower_case = picture_with(40);
    lower_case[0] = 'b';
    lower_case[1] = 'm';
    std::vector<std::uint8_t> zero_bits = picture_with(40);
    zero_bits[14 + 14] = 0;
    const std::vector<Case> cases = {
        {"empty", {}, "", "Read error (BITMAPFILEHEADER)"},
        {"13 bytes", cut(picture_with(40), 13), "", "Read error (BITMAPFILEHEADER)"},
        {"lower-case signature", lower_case, "", "Not BMP format"},
        {"no signature at all", std::vector<std::uint8_t>(60, 'M'), "", "Not BMP format"},
        {"14 bytes", cut(picture_with(40), 14), "", "Read error (BITMAPHEADER[0])"},
        {"17 bytes", cut(picture_with(40), 17), "", "Read error (BITMAPHEADER[0])"},
        {"size 108", with_size_field(108), "infoheader size: 108\n", "Bad info. header"},
        {"size 124", with_size_field(124), "infoheader size: 124\n", "Bad info. header"},
        {"size 64", with_size_field(64), "infoheader size: 64\n", "Bad info. header"},
        {"size 2^32-1", with_size_field(0xFFFFFFFF), "infoheader size: 4294967295\n", "Bad info. header"},
        {"info header cut", cut(picture_with(40), 14 + 39), "", "Read error (BITMAPINFOHEADER)"},
        {"core header cut", cut(picture_with(12), 14 + 11), "", "Read error (BITMAPCOREHEADER)"},
        {"bit count 0", zero_bits, "", "Bad bit count (0)"},
        {"core bit count 0", picture_with(12, 0), "", "Bad bit count (0)"},
    };
    for (const Case& c : cases) {
        ScratchDirectory directory;
        SCOPED_TRACE(c.name);
        directory.write("p.bmp", c.bytes);
        for (const char* flags : {"-U", "-c"}) {
            const ProcessResult result = run_kelvo(directory, {flags, "p.bmp"});
            EXPECT_EQ(result.out, "\n");
            EXPECT_EQ(result.err, CLEAR_SCREEN + c.err_before + fatal(c.message));
            EXPECT_EQ(result.status, 2);
            const auto board = load_board(directory.board());
            ASSERT_NE(board, nullptr);
            EXPECT_EQ(board->mode, 0);
        }
    }
}

TEST(Headers, FileHeaderLinesStandBeforeALaterFault)
{
    ScratchDirectory directory;
    directory.write("p.bmp", cut(picture_with(40), 14));
    const ProcessResult result = run_kelvo(directory, {"-iU", "p.bmp"});
    EXPECT_EQ(result.out, "\n" + file_name_line("p.bmp") + FILE_HEADER_LINES_14);
    EXPECT_EQ(result.err, CLEAR_SCREEN + fatal("Read error (BITMAPHEADER[0])"));
    EXPECT_EQ(result.status, 2);
}

TEST(Headers, AStreamThatCannotSeekBackIsRefused)
{
    ScratchDirectory directory;
    const std::string fifo = directory.file("p.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::uint8_t> bytes = picture_with(40);
    std::thread writer([&] {
        const int descriptor = open(fifo.c_str(), O_WRONLY);
        if (descriptor >= 0) {
            [[maybe_unused]] const ssize_t written = write(descriptor, bytes.data(), bytes.size());
            close(descriptor);
        }
    });
    const ProcessResult result = run_kelvo(directory, {"-U", "p.bmp"});
    // A run that never opened the fifo would leave the writer waiting for
    // a reader for good.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    close(reader);
    EXPECT_EQ(result.out, "\n");
    EXPECT_EQ(result.err, CLEAR_SCREEN + fatal("Random access seek error (BITMAPHEADER)"));
    EXPECT_EQ(result.status, 2);
}

TEST(Headers, OtherBitCountsAndOddValuesPassTheHeaders)
{
    for (std::uint16_t bit_count : {2, 3, 9, 16, 32, 33, 65535}) {
        ScratchDirectory directory;
        SCOPED_TRACE(bit_count);
        directory.write("p.bmp", picture_with(40, bit_count));
        const ProcessResult result = run_kelvo(directory, {"-U", "p.bmp"});
        EXPECT_EQ(result.err, CLEAR_SCREEN);
        EXPECT_EQ(result.status, 0);
    }
}

}  // namespace
