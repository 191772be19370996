// The decoder's entry: the order of one picture's steps.
#pragma once

#include <cstdio>

void decode_bitmap(std::FILE* stream);
