// lumarca compare: where two port traces first differ.
#pragma once

// 0 when the traces make the same steps (comments and blank lines aside);
// 1 when they differ, the first difference written to standard output;
// 2 when either cannot be read, why written to the error stream.
// Equal stretches are compared as blocks (each line's form still read),
// unless by_lines asks for the line-by-line reading alone, whose answers
// the blocks' must be.
int compare_traces(const char* first_path, const char* second_path, bool by_lines = false);
