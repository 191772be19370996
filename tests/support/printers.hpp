// How GoogleTest prints the records the tests compare, so that a failed
// comparison reads as values rather than as the bytes of an object.
#pragma once

#include "driver/options.hpp"
#include "support/memory_board.hpp"
#include "trace/trace_format.hpp"

#include <ostream>

void PrintTo(const PortAccess& access, std::ostream* out);
void PrintTo(const PixelWrite& write, std::ostream* out);
void PrintTo(const TraceStep& step, std::ostream* out);
void PrintTo(const ViewOptions& options, std::ostream* out);
