// lumarca compare read line by line alone, whose answers the comparison
// by blocks must give: the tests run both on the same pairs of traces.
#include "trace/trace_compare.hpp"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: compare_by_lines TRACE TRACE\n", stderr);
        return 2;
    }
    const int status = compare_traces(argv[1], argv[2], true);
    return std::fflush(stdout) == 0 ? status : 2;
}
