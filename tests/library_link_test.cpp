// liblumarca as a host's compiler and linker meet it: the header under the
// standards it promises, and the archive linked statically into a C host
// that has names of its own.
#include "support/files.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace {

// The names of the kind the symbol table lists, defined or not.
std::set<std::string> names_of(const std::vector<std::string>& nm_arguments)
{
    const ProcessResult listed = run_process(nm_arguments);
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::set<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t last = line.rfind(' ');
        if (!line.empty() && line.back() != ':' && last != std::string::npos) {
            names.insert(line.substr(last + 1));
        }
    }
    return names;
}

std::string compiler_file(const std::string& name)
{
    std::string path = run_process({"cc", "-print-file-name=" + name}).out;
    while (!path.empty() && path.back() == '\n') {
        path.pop_back();
    }
    return path;
}

// The archive defines nothing a host could meet but the calls, and needs
// nothing but the C library (its loader included, for thread-local data).
TEST(LibraryLink, TheArchiveDefinesOnlyTheCallsAndNeedsOnlyTheCLibrary)
{
    const std::set<std::string> defined = names_of({"nm", "--defined-only", "--extern-only", STATIC_LIBRARY_FILE});
    const std::set<std::string> exported = names_of({"nm", "-D", "--defined-only", LIBRARY_FILE});
    std::set<std::string> calls;
    for (const std::string& name : exported) {
        if (name.rfind("LUMARCA_", 0) != 0) {
            calls.insert(name.substr(0, name.find('@')));
        }
    }
    EXPECT_EQ(defined, calls);
    if (KELVO_SANITIZED) {
        GTEST_SKIP() << "a library built with the sanitizers calls their runtime, which the host brings";
    }
    if (!has_command("cc")) {
        GTEST_SKIP() << "a C compiler is missing here";
    }
    std::set<std::string> c_library;
    for (const char* part : {"libc.so.6", "ld-linux-x86-64.so.2"}) {
        const std::string path = compiler_file(part);
        for (const std::string& name : names_of({"nm", "-D", "--defined-only", path})) {
            c_library.insert(name.substr(0, name.find('@')));
        }
    }
    ASSERT_FALSE(c_library.empty());
    for (const std::string& name : names_of({"nm", "--undefined-only", STATIC_LIBRARY_FILE})) {
        EXPECT_TRUE(c_library.contains(name)) << name << " is not the C library's";
    }
}

// A C host that defines names the board's code has inside (trace_lines,
// power_on as C++ names it) links the archive alone, with no C++
// runtime, and both its names and the board work.
TEST(LibraryLink, AHostWithTheBoardsInnerNamesLinksTheArchiveStatically)
{
    if (!has_command("cc")) {
        GTEST_SKIP() << "a C compiler is missing here";
    }
    ScratchDirectory directory;
    const std::string host = R"(#include <lumarca.h>
#include <stdio.h>
int trace_lines = 7;
int kelvo_trace = 8;
int trace_sequence_running = 9;
void _Z8power_onR10BoardState(void* state) { (void)state; }
int _Z13board_refusalv(void) { return 10; }
int main(void)
{
    lumarca_board* board = NULL;
    unsigned red = 0;
    if (lumarca_open_memory(&board) != LUMARCA_OK || lumarca_out_word(board, 0xD4, 5) != LUMARCA_OK ||
        lumarca_out_word(board, 0xD6, 6) != LUMARCA_OK || lumarca_out_byte(board, 0xD8, 200) != LUMARCA_OK ||
        lumarca_in_byte(board, 0xD8, &red) != LUMARCA_OK) {
        return 1;
    }
    lumarca_close(board);
    printf("%u %d %d %d %d\n", red, trace_lines, kelvo_trace, trace_sequence_running, _Z13board_refusalv());
    return 0;
}
)";
    ScratchDirectory::write_file(directory.file("host.c"), std::vector<std::uint8_t>(host.begin(), host.end()));
    const std::string sanitizers = KELVO_SANITIZED ? " -fsanitize=address,undefined" : "";
    const ProcessResult built =
        run_process({"sh",
                     "-c",
                     "cc -std=c99 -Wall -Wextra -Werror" + sanitizers + " -I\"$0\" \"$1\" \"$2\" -o \"$3\"",
                     HEADER_DIRECTORY,
                     directory.file("host.c"),
                     STATIC_LIBRARY_FILE,
                     directory.file("host")});
    ASSERT_EQ(built.status, 0) << built.err;
    const ProcessResult ran = run_process({directory.file("host")});
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out, "200 7 8 9 10\n");
    EXPECT_EQ(ran.status, 0);
    if (!KELVO_SANITIZED) {
        const ProcessResult needed =
            run_process({"sh", "-c", "readelf -d \"$0\" | grep NEEDED", directory.file("host")});
        EXPECT_EQ(needed.out,
                  " 0x0000000000000001 (NEEDED)             Shared library: [libc.so.6]\n"
                  " 0x0000000000000001 (NEEDED)             Shared library: [ld-linux-x86-64.so.2]\n");
    }
}

// The header as a host's compiler meets it, with the standard lumarca(3)
// names: C99 and C++11, strictly.
TEST(LibraryLink, TheHeaderCompilesAsC99AndCxx11Strictly)
{
    ScratchDirectory directory;
    const std::string host = R"(#include <lumarca.h>
int main(void)
{
    struct lumarca_status status;
    lumarca_board* board = NULL;
    int code = lumarca_open_memory(&board);
    if (code == LUMARCA_OK) {
        code = lumarca_get_status_sized(board, &status, sizeof status);
    }
    lumarca_close(board);
    return code == LUMARCA_OK && lumarca_version_number() == LUMARCA_VERSION ? 0 : 1;
}
)";
    ScratchDirectory::write_file(directory.file("host.c"), std::vector<std::uint8_t>(host.begin(), host.end()));
    const struct {
        const char* compiler;
        const char* language;
    } compilers[] = {{"cc", "-x c -std=c99"}, {"c++", "-x c++ -std=c++11"}};
    for (const auto& test : compilers) {
        SCOPED_TRACE(test.language);
        if (!has_command(test.compiler)) {
            GTEST_SKIP() << test.compiler << " is missing here";
        }
        const ProcessResult built =
            run_process({"sh",
                         "-c",
                         std::string(test.compiler) + " " + test.language +
                             " -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I\"$0\" \"$1\"",
                         HEADER_DIRECTORY,
                         directory.file("host.c")});
        EXPECT_EQ(built.err, "");
        EXPECT_EQ(built.status, 0);
    }
}

// A correct host, its display thread beside its accesses as lumarca(3)
// allows, is flagged by helgrind for the board's lock-free readers, and
// not at all with the library's suppressions.
TEST(LibraryLink, TheSuppressionsQuietHelgrindOnACorrectHost)
{
    if (KELVO_SANITIZED) {
        GTEST_SKIP() << "a host built with the sanitizers does not run under valgrind";
    }
    if (!has_command("valgrind")) {
        GTEST_SKIP() << "valgrind is not installed here (scripts/deps test installs it)";
    }
    const auto errors_of = [](const ProcessResult& checked) {
        const std::size_t at = checked.err.find("ERROR SUMMARY: ");
        return at == std::string::npos ? std::string("no summary")
                                       : checked.err.substr(at + 15, checked.err.find(' ', at + 15) - at - 15);
    };
    // Fairly scheduled: an access that finds the board held waits for it
    // by yielding, which valgrind's default scheduler may leave waiting
    // for as long as the display thread runs.
    const ProcessResult quiet = run_process({"valgrind",
                                             "--tool=helgrind",
                                             "--fair-sched=yes",
                                             "--suppressions=" SUPPRESSIONS_FILE,
                                             "--error-exitcode=9",
                                             DISPLAY_HOST,
                                             "10"});
    EXPECT_EQ(errors_of(quiet), "0") << quiet.err;
    EXPECT_EQ(quiet.status, 0);
    const ProcessResult flagged =
        run_process({"valgrind", "--tool=helgrind", "--fair-sched=yes", "--error-exitcode=9", DISPLAY_HOST, "10"});
    EXPECT_EQ(flagged.status, 9) << flagged.err;
    EXPECT_NE(errors_of(flagged), "0");
}

}  // namespace
