// The decoder's entry: the order of one picture's steps.
#pragma once

#include "board/system.hpp"

void decode_bitmap(InputFile* stream);
