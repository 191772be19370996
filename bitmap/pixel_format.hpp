// How the pixel data is stored: which compressions go with which bit
// counts, and where the channels of 16- and 32-bit pixels lie.
#pragma once

#include "bitmap/headers.hpp"
#include "board/system.hpp"

// Refuses a compression the rows cannot be decoded by, before anything is
// drawn, and settles the channel masks of 16- and 32-bit pixels: their bit
// fields, read from right behind the information header (where the stream
// stands, and a colour table starts after them), or the masks those depths
// have without. Every refusal ends the run through report_error.
void read_pixel_format(InputFile* stream, BitmapLayout& layout);
