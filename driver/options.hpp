// The run-wide settings and the command line that fills them.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ViewOptions {
    uint16_t brightness = 100;  // percent, 1 to 100
    int16_t center = 0;
    int16_t upper = 0;
    int16_t lower = 0;
    int16_t tiling = 0;
    int16_t double_size = 0;
    int16_t quarter_size = 0;
    int16_t show_info = 0;
    int16_t hex_palette = 0;
    int16_t no_display = 0;
    int16_t palette_chart = 0;
    int16_t show_progress = 0;
    int16_t keep_frame = 0;

    bool operator==(const ViewOptions&) const = default;
};

// Written only while the command line is read; read-only from the moment
// decoding starts.
extern ViewOptions view_options;

constexpr size_t FILE_NAME_SIZE = 128;  // the terminating zero included

// Acts on the leading flag arguments of the null-terminated argv (argv[0]
// is skipped). Returns the index of the first other argument, or -1.
int parse_options(char* const* argv);

// Copies argument into name, adding ".bmp" when its last path component has
// no dot. Ends the run when the result would not fit.
void complete_file_name(const char* argument, char (&name)[FILE_NAME_SIZE]);

// Scales brightness by the decimal number in argument; ends the run when the
// result leaves 1..100. An empty argument changes nothing.
void apply_brightness_argument(const char* argument);
