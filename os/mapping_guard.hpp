// A file mapped into memory and cut short by another program faults the
// next access beyond its new end (SIGBUS). The guard ends the process
// instead, with a line that says so.
#pragma once

// Installs the guard: on the fault, "PREFIX PATH: the board state file was
// cut short while in use" on the error stream, and status. The strings
// must live as long as the mapping.
void guard_board_mapping(const char* prefix, const char* path, int status);
