// view, show and run as programs of their own: what lumarca links, where
// it looks for them, what it hands them, and what it says where one is not
// installed.
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// The shared libraries a program names (its NEEDED entries).
std::vector<std::string> needed_libraries(const std::string& program)
{
    const ProcessResult dynamic = run_process({"readelf", "-d", program});
    std::vector<std::string> needed;
    std::istringstream lines(dynamic.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find("(NEEDED)");
        const std::size_t left = line.find('[');
        if (open != std::string::npos && left != std::string::npos) {
            needed.push_back(line.substr(left + 1, line.find(']') - left - 1));
        }
    }
    return needed;
}

bool names_library(const std::vector<std::string>& needed, const std::string& stem)
{
    for (const std::string& library : needed) {
        if (library.rfind(stem, 0) == 0) {
            return true;
        }
    }
    return false;
}

struct VerbProgram {
    std::string verb;
    bool built;
    std::string library;  // the start of its library's name
    // What lumarca says where it is missing, and its status then.
    std::string missing;
    int status;
};

const std::vector<VerbProgram> VERB_PROGRAMS = {
    {"view",
     LUMARCA_VIEW_BUILT,
     "libSDL2",
     LUMARCA_VIEW_BUILT ? "lumarca: view is in the package lumarca-view, which is not installed.\n"
                          "Install it (on Debian: sudo apt-get install lumarca-view).\n"
                        : "lumarca: view needs SDL2, which this build was made without.\n"
                          "Install it (on Debian: sudo apt-get install libsdl2-dev), then build again.\n",
     1},
    {"show",
     LUMARCA_SHOW_BUILT,
     "libchafa",
     LUMARCA_SHOW_BUILT ? "lumarca: show is in the package lumarca-show, which is not installed.\n"
                          "Install it (on Debian: sudo apt-get install lumarca-show).\n"
                        : "lumarca: show needs libchafa, which this build was made without.\n"
                          "Install it (on Debian: sudo apt-get install libchafa-dev), then build again.\n",
     1},
    {"run",
     LUMARCA_RUN_BUILT,
     "libunicorn",
     LUMARCA_RUN_BUILT ? "lumarca: run is in the package lumarca-run, which is not installed.\n"
                         "Install it (on Debian: sudo apt-get install lumarca-run).\n"
                       : "lumarca: run needs libunicorn, the Unicorn CPU emulator, which this build was made without.\n"
                         "Install it (on Debian: sudo apt-get install libunicorn-dev), then build again.\n",
     125},
};

// The arguments a verb is given in these tests, after the board's.
std::vector<std::string> verb_arguments(const std::string& verb)
{
    if (verb == "view") {
        return {"view", "--scale", "2"};
    }
    if (verb == "show") {
        return {"show", "--size=3x4", "--follow=2"};
    }
    return {"run", "--count", "PROGRAM.COM", "/b", "--scale"};
}

// lumarca copied into bin/ of a prefix of its own, with libexec/lumarca/
// beside it.
struct Prefix {
    ScratchDirectory directory;
    std::string lumarca = directory.file("bin/lumarca");
    std::string libexec = directory.file("libexec/lumarca");
    Prefix()
    {
        std::filesystem::create_directories(directory.file("bin"));
        std::filesystem::create_directories(libexec);
        std::filesystem::copy_file(LUMARCA, lumarca);
    }
    // A stand-in for a verb's program: it writes its name, its arguments,
    // a variable of the environment and whether standard output is open,
    // and ends with status 7.
    void plant(const std::string& path) const
    {
        ScratchDirectory::write_file(path, {});
        std::ofstream(path) << "#!/bin/sh\n"
                               "printf '%s\\n' \"$0\" \"$@\" \"$VERB_TEST_MARK\" >&2\n"
                               "if [ -e /proc/$$/fd/1 ]; then echo open >&2; else echo closed >&2; fi\n"
                               "exit 7\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
};

// Where no other prefix holds lumarca's programs, which lumarca would find.
bool installed_elsewhere(const std::string& verb)
{
    return std::filesystem::exists(LUMARCA_LIBEXEC_DIRECTORY "/lumarca-" + verb);
}

TEST(VerbPrograms, LumarcaLinksNoneOfTheirLibrariesAndEachProgramItsOwn)
{
    const std::vector<std::string> lumarca_needs = needed_libraries(LUMARCA);
    ASSERT_FALSE(lumarca_needs.empty());
    for (const VerbProgram& program : VERB_PROGRAMS) {
        SCOPED_TRACE(program.verb);
        EXPECT_FALSE(names_library(lumarca_needs, program.library));
        EXPECT_FALSE(names_library(lumarca_needs, "libglib"));
        const std::string own = BUILD_DIRECTORY "/lumarca-" + program.verb;
        EXPECT_EQ(std::filesystem::exists(own), program.built);
        if (program.built) {
            EXPECT_TRUE(names_library(needed_libraries(own), program.library));
        }
    }
}

TEST(VerbPrograms, AMissingOneIsNamedByItsPackageAndNotTakenFromPath)
{
    Prefix prefix;
    // Planted on PATH and in the working directory: never run.
    prefix.plant(prefix.directory.file("lumarca-view"));
    prefix.plant(prefix.directory.file("lumarca-show"));
    prefix.plant(prefix.directory.file("lumarca-run"));
    for (const VerbProgram& program : VERB_PROGRAMS) {
        SCOPED_TRACE(program.verb);
        if (installed_elsewhere(program.verb)) {
            GTEST_SKIP() << "lumarca-" << program.verb << " is installed in " LUMARCA_LIBEXEC_DIRECTORY;
        }
        std::vector<std::string> arguments = {prefix.lumarca, "--board", prefix.directory.file("test.board")};
        for (const std::string& argument : verb_arguments(program.verb)) {
            arguments.push_back(argument);
        }
        ProcessOptions options;
        options.working_directory = prefix.directory.path();
        options.environment = {{"PATH", prefix.directory.path() + ":" + std::getenv("PATH")}};
        const ProcessResult result = run_process(arguments, options);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, program.missing);
        EXPECT_EQ(result.status, program.status);
    }
}

TEST(VerbPrograms, EachIsRunWithLumarcasArgumentsEnvironmentAndClosedOutput)
{
    Prefix prefix;
    // view beside lumarca comes before the one in libexec.
    prefix.plant(prefix.directory.file("bin/lumarca-view"));
    prefix.plant(prefix.libexec + "/lumarca-view");
    prefix.plant(prefix.libexec + "/lumarca-show");
    prefix.plant(prefix.libexec + "/lumarca-run");
    const std::string board = prefix.directory.file("test.board");
    for (const VerbProgram& program : VERB_PROGRAMS) {
        for (const bool output_closed : {false, true}) {
            SCOPED_TRACE(program.verb + (output_closed ? ", output closed" : ""));
            const std::string place = program.verb == "view"
                                          ? prefix.directory.file("bin/lumarca-view")
                                          : prefix.directory.file("bin/../libexec/lumarca/lumarca-") + program.verb;
            std::string command = "exec \"$0\" --board \"$1\"";
            std::string expected = place + "\n--board\n" + board + "\n";
            const std::vector<std::string> given = verb_arguments(program.verb);
            for (const std::string& argument : given) {
                command += " '" + argument + "'";
                expected += argument + "\n";
            }
            command += output_closed ? " >&-" : "";
            ProcessOptions options;
            options.environment = {{"VERB_TEST_MARK", "marked"}};
            const ProcessResult result = run_process({"sh", "-c", command, prefix.lumarca, board}, options);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, expected + "marked\n" + (output_closed ? "closed\n" : "open\n"));
            EXPECT_EQ(result.status, 7);
        }
    }
}

TEST(VerbPrograms, EachRunsItsVerbWithOrWithoutTheVerbNamed)
{
    for (const VerbProgram& program : VERB_PROGRAMS) {
        if (!program.built) {
            continue;
        }
        SCOPED_TRACE(program.verb);
        ScratchDirectory directory;
        const std::string own = BUILD_DIRECTORY "/lumarca-" + program.verb;
        // An option only another verb takes is refused as lumarca refuses it.
        const std::vector<std::string> other =
            program.verb == "run" ? std::vector<std::string>{"--scale", "2"} : std::vector<std::string>{"--count"};
        const ProcessResult through_lumarca =
            run_process({LUMARCA, "--board", directory.board(), program.verb, other[0], other.back()});
        for (const bool named : {true, false}) {
            std::vector<std::string> arguments = {own, "--board", directory.board()};
            if (named) {
                arguments.push_back(program.verb);
            }
            arguments.insert(arguments.end(), {other[0], other.back()});
            const ProcessResult result = run_process(arguments);
            EXPECT_EQ(result.out, through_lumarca.out);
            EXPECT_EQ(result.err, through_lumarca.err);
            EXPECT_EQ(result.status, through_lumarca.status);
            EXPECT_EQ(result.status, 2);
        }
    }
}

}  // namespace
