// The colour table drawn as a chart of squares in the screen's top-left corner.
#pragma once

#include <cstdint>

constexpr std::int16_t CHART_SQUARE = 10;
constexpr std::int16_t CHART_COLUMNS = 16;

void draw_palette_chart(std::int16_t entries);
