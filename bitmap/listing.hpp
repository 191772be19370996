// The -i listing of the headers and of the colour-table entries. The
// numbers go to standard output, the colour escapes to the error stream.
#pragma once

#include "bitmap/color_table.hpp"
#include "bitmap/headers.hpp"

#include <stdint.h>

void list_file_header(const BITMAPFILEHEADER& header);
void list_info_header(const BITMAPINFOHEADER& header);
void list_core_header(const BITMAPCOREHEADER& header);
void list_quad_entry(const RGBQUAD& entry, int16_t index);
void list_triple_entry(const RGBTRIPLE& entry, int16_t index);
