// The verbs that need a library of their own (view: SDL2, show: libchafa,
// run: libunicorn) are programs of their own, lumarca-VERB, which lumarca
// runs in its place as git runs its subcommands: lumarca itself then needs
// none of those libraries, starts at once and installs alone.
#pragma once

#include <string_view>

// The standard descriptors (bits 0 to 2) closed when lumarca started,
// which keep_standard_descriptors_open has since filled with /dev/null.
unsigned closed_standard_descriptors();

// Runs lumarca-VERB in this process's place with these arguments (argv[0]
// aside), the same environment and the standard descriptors as lumarca was
// given them. It is looked for beside lumarca's own executable (a build's
// folder), then in lumarca's folder of the install prefix's libexec, and
// never on PATH: a program planted on a path must not run for root.
// Returns only where it could not be run, said why, with the status to end
// with.
int run_verb_program(std::string_view verb, char** argv, unsigned closed_descriptors);
