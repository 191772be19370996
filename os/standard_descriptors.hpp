// The three standard descriptors held open for the whole run.
#pragma once

// A closed standard descriptor would be taken by the next file opened, and
// the program's messages written into a picture, a trace or the board:
// /dev/null holds its place instead. Called first in main; true when
// standard output was closed, whose output would then be lost unsaid.
bool keep_standard_descriptors_open();
