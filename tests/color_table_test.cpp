// How many colour-table entries are read and kept for each count rule.
#include "bitmap/color_table.hpp"
#include "driver/options.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ColorTable, CountRules)
{
    struct Case {
        std::uint16_t bit_count;
        std::uint32_t colors_used;
        std::uint32_t final_count;
        long entries_read;
    };
    const std::vector<Case> cases = {
        {1, 0, 2, 2},
        {2, 0, 4, 4},
        {4, 0, 16, 16},
        {8, 0, 256, 256},
        {8, 20, 20, 20},
        {8, 300, 300, 300},
        {24, 0, 0, 0},
        {24, 256, 256, 256},
        {16, 0, 65536, 0},
        {32, 0, 0, 0},
        {33, 0, 0, 0},
        {300, 0, 0, 0},      // the low 8 bits of 300 are 44: shifted out
        {264, 0, 256, 256},  // the low 8 bits of 264 are 8
        {8, 65536 + 5, 65541, 5},
        {8, 0x8000, 0x8000, 0},
        {8, 0xFFFF, 0xFFFF, 0},
        {8, 0x80000000u, 0x80000000u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bit_count << " bits, biClrUsed " << c.colors_used);
        for (std::uint32_t header_size : {40u, 12u}) {
            if (header_size == 12 && c.colors_used != 0) {
                continue;
            }
            const long entry_size = header_size == 12 ? 3 : 4;
            std::vector<std::uint8_t> table(static_cast<std::size_t>(entry_size * 400));
            for (std::size_t i = 0; i < table.size(); ++i) {
                table[i] = static_cast<std::uint8_t>(i % 251 + 1);
            }
            MemoryStream file(table);
            view_options = ViewOptions{};
            std::fill(std::begin(color_table), std::end(color_table), ColorEntry{0, 0, 0});
            BitmapLayout layout;
            layout.header_size = header_size;
            layout.bit_count = c.bit_count;
            layout.color_count = c.colors_used;
            read_color_table(file.input(), layout);
            EXPECT_EQ(layout.color_count, c.final_count);
            EXPECT_EQ(std::ftell(file.stream), c.entries_read * entry_size);
            for (long i = 0; i < COLOR_TABLE_SIZE; ++i) {
                const ColorEntry expected = i < c.entries_read
                                                ? ColorEntry{table[static_cast<std::size_t>(i * entry_size)],
                                                             table[static_cast<std::size_t>(i * entry_size + 1)],
                                                             table[static_cast<std::size_t>(i * entry_size + 2)]}
                                                : ColorEntry{0, 0, 0};
                ASSERT_EQ(color_table[i].blue, expected.blue) << "entry " << i;
                ASSERT_EQ(color_table[i].green, expected.green) << "entry " << i;
                ASSERT_EQ(color_table[i].red, expected.red) << "entry " << i;
            }
        }
    }
}

}  // namespace
