// lumarca's command line, shared by lumarca and by the programs of the
// verbs that need a library of their own (tools/verb_program.hpp).
#pragma once

#include "tools/board_watch.hpp"
#include "tools/run.hpp"
#include "tools/show.hpp"

// The verbs of their own programs that this program runs itself; null for
// one it hands to its program.
struct OwnVerbs {
    const char* name = nullptr;  // the verb a program of one verb runs when none is given
    int (*view)(BoardWatch& watch, const char* path, int scale) = nullptr;
    int (*show)(BoardWatch& watch, const ShowRequest& request) = nullptr;
    int (*run)(const RunRequest& request) = nullptr;
};

// lumarca's main, given what this program runs itself.
int lumarca_main(int argc, char** argv, const OwnVerbs& own);
