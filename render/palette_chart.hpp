// The colour table drawn as a chart of squares in the screen's top-left corner.
#pragma once

#include <stdint.h>

constexpr int16_t CHART_SQUARE = 10;
constexpr int16_t CHART_COLUMNS = 16;

void draw_palette_chart(int16_t entries);
