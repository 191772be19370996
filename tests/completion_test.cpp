// The bash completions of both programs, completed in a real bash with
// bash-completion's helpers loaded, as a user's shell has them.
#include "support/files.hpp"
#include "support/process.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Sourced first in the script below, because the completions may call its functions. The test is
// skipped where it is not installed.
const std::string HELPERS = "/usr/share/bash-completion/bash_completion";

// What bash offers for the last of words, one a line, sorted; nothing at
// all where it offers nothing.
const char* const COMPLETE = R"(source "$0"
source "$1"
function="$2"
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}"; fi | LC_ALL=C sort)";

// The first word is the program's name, which also selects the completion file and the function to
// call. The names offered are in byte order, so capitals come before small letters.
struct Completion {
    std::vector<std::string> words;  // the command line, the word completed last ("" for a new one)
    std::string offered;
};

TEST(Completion, BashCompletesWhatEachProgramTakes)
{
    if (!std::filesystem::exists(HELPERS) || !has_command("bash")) {
        GTEST_SKIP() << "bash-completion is not installed here (scripts/deps installs it)";
    }
    ScratchDirectory directory;
    for (const char* name : {"a.bmp", "B.BMP", "c.png", "notes.txt", "run.trace"}) {
        directory.write(name, {});
    }
    std::filesystem::create_directory(directory.file("pictures"));
    const std::vector<Completion> cases = {
        {{"kelvo", ""}, "B.BMP\na.bmp\npictures\n"},
        {{"kelvo", "-c", "a"}, "a.bmp\n"},
        // The help quoted, as the shell would otherwise expand it as a pattern.
        {{"kelvo", "-"}, "'-?'\n-U\n-b\n-c\n-h\n-i\n-l\n-m\n-q\n-r\n-s\n-t\n-u\n-x\n-y\n-z\n"},
        {{"kelvo", "-?"}, "'-?'\n"},
        {{"kelvo", "-c", "-b", ""}, "B.BMP\na.bmp\npictures\n"},
        // After the file name only the brightness, a number, may come.
        {{"kelvo", "a.bmp", ""}, ""},
        {{"kelvo", "-c", "a.bmp", "a"}, ""},
        {{"kelvo", "-t", "a", "-"}, ""},
        {{"lumarca", ""}, "compare\nreplay\nreset\nrun\nshow\nsnapshot\nstatus\nview\n"},
        {{"lumarca", "s"}, "show\nsnapshot\nstatus\n"},
        {{"lumarca", "--board", "run.trace", "re"}, "replay\nreset\n"},
        {{"lumarca", "--"}, "--board\n--help\n--version\n"},
        {{"lumarca", "show", "--"}, "--follow\n--format\n--size\n"},
        {{"lumarca", "show", "--format", ""}, "auto\niterm\nkitty\nsixels\nsymbols\n"},
        {{"lumarca", "view", "-"}, "--scale\n"},
        {{"lumarca", "run", "--"},
         "--break-at\n--count\n--critical-error-at\n--drive\n--estimate\n--flags-of\n--limit\n--stack\n--trace\n"},
        {{"lumarca", "run", "--estimate", "386d"}, "386dx-16\n386dx-20\n386dx-25\n"},
        {{"lumarca", "run", "--trace", "r"}, "run.trace\n"},
        // A drive's folder after its letter: folders alone.
        {{"lumarca", "run", "--drive", "D=p"}, "D=pictures\n"},
        {{"lumarca", "run", "--drive", "C="}, "C=pictures\n"},
        {{"lumarca", "run", "--drive", "C"}, ""},
        {{"lumarca", "snapshot", ""}, "c.png\npictures\n"},
        {{"lumarca", "replay", "r"}, "run.trace\n"},
        {{"lumarca", "compare", "run.trace", ""}, "B.BMP\na.bmp\nc.png\nnotes.txt\npictures\nrun.trace\n"},
        {{"lumarca", "--board", "n"}, "notes.txt\n"},
    };
    for (const Completion& test : cases) {
        const std::string program = test.words[0];
        SCOPED_TRACE(testing::PrintToString(test.words));
        std::vector<std::string> command = {
            "bash", "-c", COMPLETE, HELPERS, std::string(SOURCE_DIRECTORY) + "/completions/" + program, "_" + program};
        command.insert(command.end(), test.words.begin(), test.words.end());
        ProcessOptions options;
        options.working_directory = directory.path();
        const ProcessResult result = run_process(command, options);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, test.offered);
        EXPECT_EQ(result.status, 0);
    }
}

}  // namespace
