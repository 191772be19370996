#include "render/palette_chart.hpp"

#include "bitmap/color_table.hpp"
#include "driver/cut16.hpp"
#include "driver/exits.hpp"
#include "render/placement.hpp"

void draw_palette_chart(int16_t entries)
{
    if (entries > COLOR_TABLE_SIZE) {
        // Deliberate: "exitst" misspelt, as the fixed texts keep it.
        report_error("Color table not exitst");
    }
    // Only whole rows are drawn; a count below one row draws nothing.
    const int16_t chart_rows = entries < CHART_COLUMNS ? 0 : cut16(entries / CHART_COLUMNS);
    for (int16_t row = 0; row < chart_rows; ++row) {
        for (int16_t column = 0; column < CHART_COLUMNS; ++column) {
            const ColorEntry& entry = color_table[row * CHART_COLUMNS + column];
            plot_block(cut16(column * CHART_SQUARE),
                       cut16(row * CHART_SQUARE),
                       entry.blue,
                       entry.green,
                       entry.red,
                       CHART_SQUARE);
        }
    }
}
