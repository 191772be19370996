// lumarca-show: lumarca show, the board in the terminal, built with libchafa.
#include "tools/lumarca_main.hpp"

int main(int argc, char** argv) { return lumarca_main(argc, argv, {.name = "show", .show = show_board}); }
