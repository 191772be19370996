#include "driver/exits.hpp"

#include <cstdlib>

void end_process(int status) { std::exit(status); }
