#include "tools/verb_program.hpp"

#include "os/standard_descriptors.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

struct VerbProgram {
    std::string_view verb;
    const char* package;     // the Debian package that holds it
    const char* library;     // what it is built with, as its absence is told
    const char* built_with;  // the package of that library's headers
    bool built;              // whether this build made it
    int missing_status;      // the status of the verb where it is missing
};

constexpr VerbProgram VERB_PROGRAMS[] = {
    {"view", "lumarca-view", "SDL2,", "libsdl2-dev", LUMARCA_VIEW_BUILT != 0, 1},
    {"show", "lumarca-show", "libchafa,", "libchafa-dev", LUMARCA_SHOW_BUILT != 0, 1},
    // As a failure of the emulator's own (tools/run.hpp).
    {"run", "lumarca-run", "libunicorn, the Unicorn CPU emulator,", "libunicorn-dev", LUMARCA_RUN_BUILT != 0, 125},
};

// The folder of lumarca's own executable, with its last slash; empty
// where the system does not say.
std::string own_folder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return {};
    }
    const std::string whole(path, static_cast<std::size_t>(length));
    const std::size_t slash = whole.rfind('/');
    return slash == std::string::npos ? std::string() : whole.substr(0, slash + 1);
}

}  // namespace

unsigned closed_standard_descriptors()
{
    unsigned closed = 0;
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) < 0) {
            closed |= 1u << descriptor;
        }
    }
    return closed;
}

int run_verb_program(std::string_view verb, char** argv, unsigned closed_descriptors)
{
    const VerbProgram* program = nullptr;
    for (const VerbProgram& candidate : VERB_PROGRAMS) {
        program = candidate.verb == verb ? &candidate : program;
    }
    const std::string name = "lumarca-" + std::string(verb);
    const std::string folder = own_folder();
    // Beside lumarca, then the libexec folder found from lumarca's own
    // (any prefix given at install time holds), else the configured one.
    const std::string places[] = {
        folder.empty() ? std::string() : folder + name,
        folder.empty() ? std::string() : folder + LUMARCA_BIN_TO_LIBEXEC "/" + name,
        std::string(LUMARCA_LIBEXEC_DIRECTORY "/") + name,
    };
    std::fflush(nullptr);
    for (const std::string& place : places) {
        if (place.empty() || access(place.c_str(), F_OK) != 0) {
            continue;
        }
        // The descriptors lumarca found closed are closed again: the verb's
        // program tells a closed standard output as lumarca does.
        for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
            if ((closed_descriptors & (1u << descriptor)) != 0) {
                close(descriptor);
            }
        }
        char* const given = argv[0];
        argv[0] = const_cast<char*>(place.c_str());
        execv(place.c_str(), argv);
        const int error_number = errno;
        argv[0] = given;
        keep_standard_descriptors_open();
        std::fprintf(stderr, "lumarca: %s: %s\n", place.c_str(), std::strerror(error_number));
        return program->missing_status;
    }
    if (!program->built) {
        std::fprintf(stderr,
                     "lumarca: %.*s needs %s which this build was made without.\n"
                     "Install it (on Debian: sudo apt-get install %s), then build again.\n",
                     static_cast<int>(verb.size()),
                     verb.data(),
                     program->library,
                     program->built_with);
    } else {
        std::fprintf(stderr,
                     "lumarca: %.*s is in the package %s, which is not installed.\n"
                     "Install it (on Debian: sudo apt-get install %s).\n",
                     static_cast<int>(verb.size()),
                     verb.data(),
                     program->package,
                     program->package);
    }
    return program->missing_status;
}
