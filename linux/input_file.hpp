// On Linux the viewer's input file is a stdio stream, so that tests and
// fuzz targets can hand it one of their own (fmemopen, fopencookie).
#pragma once

#include "board/system.hpp"

#include <cstdio>

inline InputFile* input_file(std::FILE* stream) { return reinterpret_cast<InputFile*>(stream); }
