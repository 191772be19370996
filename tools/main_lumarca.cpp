// lumarca: status, snapshot, reset, replay and compare itself; view, show
// and run by their own programs.
#include "tools/lumarca_main.hpp"

int main(int argc, char** argv) { return lumarca_main(argc, argv, {}); }
