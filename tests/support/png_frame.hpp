// Reads a board snapshot back: 640 x 400 RGB bytes, or empty when the file
// is not such a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::vector<std::uint8_t> read_png_frame(const std::string& path);
