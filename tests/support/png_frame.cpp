/*
 * Reads a PNG file through libpng's simplified interface and accepts it only if its own format is
 * already plain RGB; nothing is converted.
 */
#include "support/png_frame.hpp"

#include <cstdio>
#include <png.h>

std::vector<std::uint8_t> read_png_frame(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return {};
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<std::uint8_t> pixels;
    if (png_image_begin_read_from_stdio(&image, file) != 0 && image.width == 640 && image.height == 400 &&
        image.format == PNG_FORMAT_RGB) {
        pixels.resize(PNG_IMAGE_SIZE(image));
        // A failure midway may leave some rows decoded, so they are dropped.
        if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
            pixels.clear();
        }
    }
    png_image_free(&image);
    std::fclose(file);
    return pixels;
}
