// lumarca-run: lumarca run, a DOS program in the Unicorn CPU emulator.
#include "tools/lumarca_main.hpp"

int main(int argc, char** argv) { return lumarca_main(argc, argv, {.name = "run", .run = run_program}); }
