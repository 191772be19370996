// lumarca-view: lumarca view, the live window, built with SDL2.
#include "tools/lumarca_main.hpp"
#include "tools/view.hpp"

int main(int argc, char** argv) { return lumarca_main(argc, argv, {.name = "view", .view = view_board}); }
