// The board state file as the user's data: never written by anything but a
// board program, never left half-changed, never someone else's, never a
// reason to hang.
#include "board/board.hpp"
#include "sim/board_state.hpp"
#include "sim/state_file.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

const std::string R_MESSAGE = fatal(RESIDENT_MESSAGE);
constexpr milliseconds PROMPTLY{10'000};

std::vector<std::uint8_t> small_picture()
{
    BmpImage image{.width = 4, .height = 4};
    for (int y = 0; y < 4; ++y) {
        image.rows.push_back(std::vector<std::uint8_t>(12, static_cast<std::uint8_t>(40 + y)));
    }
    return encode_bmp(image);
}

// Loads as every program loads it.
// What a writer's temporary names look like: the start of the file's own
// name, then ".~lm" and four letters or digits.
bool is_temporary_name(const std::string& name)
{
    const std::size_t mark = name.rfind(".~lm");
    return mark != std::string::npos && mark + 8 == name.size() &&
           std::all_of(name.begin() + static_cast<long>(mark) + 4, name.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c));
           });
}

bool loads(const std::string& path)
{
    BoardPlace place{};
    BoardFile board;
    if (!named_board_place(path.c_str(), place) ||
        open_board_file(place, {.use = BoardUse::look, .create_missing = false}, board) != BoardResult::done) {
        ADD_FAILURE() << board_refusal();
        return false;
    }
    auto copy = std::make_unique<BoardState>();
    const bool whole = read_board_state(board.descriptor(), *copy);
    board = BoardFile{};
    return whole;
}

ProcessResult run_in_shell(const ScratchDirectory& directory, const std::string& script,
                           const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"sh", "-c", script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_process(command, on_board(directory));
}

TEST(BoardSafety, ClosedStandardStreamsNeverReceiveTheBoard)
{
    ScratchDirectory directory;
    std::vector<std::uint8_t> cut = small_picture();
    cut.erase(cut.end() - 20, cut.end());  // into the last row
    directory.write("cut.bmp", cut);
    for (const char* closing : {">&- 2>&-", "<&- >&-", "<&- 2>&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        std::filesystem::remove(directory.board());
        const ProcessResult result = run_in_shell(directory, std::string("exec \"$0\" -i cut.bmp ") + closing, {KELVO});
        EXPECT_EQ(result.status, 2);
        ASSERT_TRUE(loads(directory.board()));
        const std::string board = read_file(directory.board());
        for (const std::string& output : {std::string("Read error"), std::string("Filename"), CLEAR_SCREEN}) {
            EXPECT_EQ(board.find(output), std::string::npos) << output;
        }
        EXPECT_EQ(run_lumarca(directory, {"status"}).status, 0);
        const ProcessResult snapshot =
            run_in_shell(directory, std::string("exec \"$0\" snapshot out.png ") + closing, {LUMARCA});
        EXPECT_EQ(snapshot.status, 0);
        EXPECT_EQ(read_file(directory.file("out.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    }
}

// A snapshot replaces only a file its user may write, as cp would, and
// the file keeps its owner and group where the process may give them:
// root's snapshot over another user's picture leaves it theirs.
TEST(BoardSafety, ASnapshotReplacesOnlyWhatItsUserMayWriteAndKeepsItsOwner)
{
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    ASSERT_EQ(run_kelvo(directory, {"p.bmp"}).status, 0);
    const bool root = geteuid() == 0;
    // As root, the refusal is seen by a user of no rights, in a folder and
    // with a board of theirs.
    const std::string folder = directory.file("theirs");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::filesystem::copy_file(directory.board(), folder + "/b.board");
    directory.write("theirs/read-only.png", {1, 2, 3});
    ASSERT_EQ(chmod((folder + "/read-only.png").c_str(), 0444), 0);
    std::vector<std::string> command = {LUMARCA, "--board", folder + "/b.board", "snapshot", folder + "/read-only.png"};
    if (root) {
        ASSERT_EQ(chmod(directory.path().c_str(), 0711), 0);
        for (const std::string& path : {folder, folder + "/b.board", folder + "/read-only.png"}) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const ProcessResult refused = run_process(command);
    EXPECT_EQ(refused.err, "lumarca: " + folder + "/read-only.png: cannot write: Permission denied\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(read_file(folder + "/read-only.png"), std::string("\1\2\3"));
    if (!root) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    // Root's snapshot over a picture of another user's.
    directory.write("theirs.png", {1, 2, 3});
    ASSERT_EQ(chown(directory.file("theirs.png").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(directory.file("theirs.png").c_str(), 0640), 0);
    const ProcessResult replaced = run_lumarca(directory, {"snapshot", "theirs.png"});
    EXPECT_EQ(replaced.err, "");
    EXPECT_EQ(replaced.status, 0);
    struct stat status {};
    ASSERT_EQ(stat(directory.file("theirs.png").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(directory.file("theirs.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(BoardSafety, ASnapshotNeverReplacesTheBoardOrLeavesHalfAPicture)
{
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    ASSERT_EQ(run_kelvo(directory, {"p.bmp"}).status, 0);
    ASSERT_EQ(symlink(directory.board().c_str(), directory.file("link.png").c_str()), 0);
    ASSERT_EQ(link(directory.board().c_str(), directory.file("hard.png").c_str()), 0);
    ASSERT_EQ(mkfifo(directory.file("fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(run_lumarca(directory, {"snapshot", "old.png"}).status, 0);
    const std::string board = read_file(directory.board());
    const std::string old_png = read_file(directory.file("old.png"));
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"link.png", "is the board state file itself; name another file"},
        {"hard.png", "is the board state file itself; name another file"},
        {"fifo.png", "not a regular file (- writes to standard output)"},
        {"no/such/folder.png", "cannot write: No such file or directory"},
    };
    for (const auto& [target, why] : refusals) {
        SCOPED_TRACE(target);
        const ProcessResult result = run_lumarca(directory, {"snapshot", target});
        EXPECT_EQ(result.err, "lumarca: " + target + ": " + why + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(directory.board()), board);
    }
    // A name that says another format is a refused command line, whether
    // or not there is a board to read: the board's own name among them.
    for (const std::string& target : {directory.board(), std::string("x.jpg"), std::string("pictures.d/x.PNG.gif")}) {
        for (const std::string& named : {directory.board(), directory.file("none.board")}) {
            SCOPED_TRACE(target + " from " + named);
            const ProcessResult result =
                run_process({LUMARCA, "--board", named, "snapshot", target}, on_board(directory));
            EXPECT_EQ(result.err,
                      "lumarca: " + target + ": a snapshot is a PNG picture; name it .png, or with no extension\n" +
                          LUMARCA_USAGE);
            EXPECT_EQ(result.status, 2);
        }
        EXPECT_EQ(read_file(directory.board()), board);
    }
    // A name without an extension, or with .png in any case, is taken, and
    // a snapshot that succeeds says nothing.
    for (const std::string name : {"board", ".hidden", "x.PNG", "some.d/x"}) {
        SCOPED_TRACE(name);
        std::filesystem::create_directory(directory.file("some.d"));
        const ProcessResult result = run_lumarca(directory, {"snapshot", name});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(directory.file(name)).substr(0, 8), "\x89PNG\r\n\x1a\n");
        std::filesystem::remove(directory.file(name));
    }
    std::filesystem::remove(directory.file("some.d"));
    // Through a link the picture replaces what the link leads to.
    ASSERT_EQ(symlink("old.png", directory.file("latest.png").c_str()), 0);
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    ASSERT_EQ(run_lumarca(directory, {"snapshot", "latest.png"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(directory.file("latest.png")));
    EXPECT_NE(read_file(directory.file("old.png")), old_png);
    // Nothing of the attempts is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(
        names,
        (std::vector<std::string>{"fifo.png", "hard.png", "latest.png", "link.png", "old.png", "p.bmp", "test.board"}));
}

TEST(BoardSafety, OutputThatCannotBeWrittenIsAFailure)
{
    ScratchDirectory directory;
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    const std::string board = read_file(directory.board());
    const std::string closed = "lumarca: standard output: Bad file descriptor\n";
    const std::string into_board =
        "lumarca: snapshot: standard output is the board state file itself; redirect it elsewhere\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"status >/dev/full", "lumarca: standard output: No space left on device\n"},
        {"snapshot - >/dev/full", "lumarca: standard output: cannot write: No space left on device\n"},
        {"status >&-", closed},
        {"snapshot - >&-", closed},
        {"show >&-", closed},
        {"--version >&-", closed},
        {"snapshot - 1<>\"$LUMARCA_BOARD\"", into_board},
        {"snapshot - >>\"$LUMARCA_BOARD\"", into_board},
    };
    for (const auto& [command, err] : cases) {
        SCOPED_TRACE(command);
        const ProcessResult result = run_in_shell(directory, "exec \"$0\" " + command, {LUMARCA});
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(directory.board()), board);
    }
}

std::vector<std::string> names_in(const ScratchDirectory& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Ended by a signal no program may catch, or by one it does not expect, as
// any call that changes a file's contents, its size, its name or its lock
// begins, a reset or a first creation leaves a whole board, old or new,
// and a snapshot a whole picture or none, and nothing beside them but a
// temporary name the next writer removes. (Ended as a call begins is ended
// just after the one before it: the moments between these are covered.)
TEST(BoardSafety, AResetOrACreationEndedAtAnyCallLeavesAWholeBoardAndNothingElse)
{
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed here (scripts/deps installs it)";
    }
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    struct Case {
        std::vector<std::string> command;
        bool board_missing;
    };
    const std::vector<Case> cases = {
        {{LUMARCA, "reset"}, false}, {{KELVO, "p.bmp"}, true}, {{LUMARCA, "snapshot", "out.png"}, false}};
    ASSERT_EQ(run_kelvo(directory, {"p.bmp"}).status, 0);
    const std::string drawn = read_file(directory.board());
    for (const Case& test : cases) {
        int runs_ended = 0;
        for (int signal_number : {SIGKILL, SIGUSR1}) {
            for (const char* call : FILE_CHANGING_CALLS) {
                // Every call in turn, until the run makes no more of them.
                for (int invocation = 1;; ++invocation) {
                    SCOPED_TRACE(testing::Message() << test.command[1] << ", signal " << signal_number << ", call "
                                                    << invocation << " of " << call);
                    ASSERT_LT(invocation, 200) << "a run that never ends";
                    if (test.board_missing) {
                        std::filesystem::remove(directory.board());
                    } else {
                        directory.write("test.board", std::vector<std::uint8_t>(drawn.begin(), drawn.end()));
                    }
                    const ProcessResult result = run_process(
                        signalled_at_call(call, invocation, signal_number, test.command), on_board(directory));
                    ASSERT_TRUE(result.status == 0 || result.status == 128 + signal_number) << result.status;
                    if (std::filesystem::exists(directory.board())) {
                        ASSERT_TRUE(loads(directory.board()));
                    } else {
                        ASSERT_TRUE(test.board_missing);
                    }
                    for (const std::string& name : names_in(directory)) {
                        EXPECT_TRUE(name == "p.bmp" || name == "test.board" || name == "out.png" ||
                                    is_temporary_name(name))
                            << name;
                    }
                    if (std::filesystem::exists(directory.file("out.png"))) {
                        const std::string png = read_file(directory.file("out.png"));
                        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
                        EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND") << "a picture cut short";
                        std::filesystem::remove(directory.file("out.png"));
                    }
                    if (result.status == 0) {
                        break;
                    }
                    ++runs_ended;
                }
            }
        }
        // The board's own file is written, locked and renamed at the least.
        EXPECT_GE(runs_ended, 2 * 3) << test.command[1];
    }
}

// A reset or a snapshot killed at its rename leaves its new file under a
// temporary name, the file's own with a tag; the next writer of the file
// removes it.
TEST(BoardSafety, WhatAWriterKilledAtItsRenameLeavesTheNextRemoves)
{
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed here (scripts/deps installs it)";
    }
    ScratchDirectory directory;
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    const struct {
        std::vector<std::string> verb;
        std::string target;
        std::vector<std::string> names;  // once the next writer is done
    } cases[] = {
        {{"reset"}, "test.board", {"test.board"}},
        {{"snapshot", "a-picture-of-the-board.png"},
         "a-picture-of-the-board.png",
         {"a-picture-of-the-board.png", "test.board"}},
        {{"snapshot", "b.png"}, "b.png", {"a-picture-of-the-board.png", "b.png", "test.board"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.target);
        const std::vector<std::string> before = names_in(directory);
        std::vector<std::string> killed_command = {"strace",
                                                   "-f",
                                                   "-o",
                                                   "/dev/null",
                                                   "-e",
                                                   "trace=rename,renameat,renameat2",
                                                   "-e",
                                                   "inject=rename,renameat,renameat2:signal=SIGKILL",
                                                   LUMARCA};
        killed_command.insert(killed_command.end(), test.verb.begin(), test.verb.end());
        const ProcessResult killed = run_process(killed_command, on_board(directory));
        EXPECT_EQ(killed.status, 128 + SIGKILL);
        std::vector<std::string> left;
        for (const std::string& name : names_in(directory)) {
            if (std::find(before.begin(), before.end(), name) == before.end()) {
                left.push_back(name);
            }
        }
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(is_temporary_name(left[0])) << left[0];
        EXPECT_EQ(left[0].substr(0, left[0].size() - 8), test.target) << left[0];
        std::vector<std::string> command = {"--board", directory.board()};
        command.insert(command.end(), test.verb.begin(), test.verb.end());
        ASSERT_EQ(run_lumarca(directory, command).status, 0);
        EXPECT_EQ(names_in(directory), test.names);
    }
}

// The names that a run ended by SIGKILL at its rename leaves beside those
// there before: its new file, under its temporary name.
std::vector<std::string> left_by_a_kill_at_rename(const ScratchDirectory& directory,
                                                  const std::vector<std::string>& command)
{
    const std::vector<std::string> before = names_in(directory);
    std::vector<std::string> killed_command = {"strace",
                                               "-f",
                                               "-o",
                                               "/dev/null",
                                               "-e",
                                               "trace=rename,renameat,renameat2",
                                               "-e",
                                               "inject=rename,renameat,renameat2:signal=SIGKILL"};
    killed_command.insert(killed_command.end(), command.begin(), command.end());
    EXPECT_EQ(run_process(killed_command, on_board(directory)).status, 128 + SIGKILL);
    std::vector<std::string> left;
    for (const std::string& name : names_in(directory)) {
        if (std::find(before.begin(), before.end(), name) == before.end()) {
            left.push_back(name);
        }
    }
    return left;
}

// Every writer of a file removes what writers of that file killed before
// their rename left, drawing runs included; and only that, never what
// another file's writers left, however short the names.
TEST(BoardSafety, EveryWriterRemovesWhatItsFilesWritersLeftAndNothingElse)
{
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed here (scripts/deps installs it)";
    }
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    const struct {
        std::vector<std::string> killed;
        std::string named;
    } writers[] = {
        {{LUMARCA, "reset"}, "test.board"},
        {{LUMARCA, "snapshot", "a"}, "a"},
        {{LUMARCA, "snapshot", "b.png"}, "b.png"},
    };
    std::vector<std::string> leftovers;
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.named);
        const std::vector<std::string> left = left_by_a_kill_at_rename(directory, writer.killed);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(is_temporary_name(left[0])) << left[0];
        EXPECT_EQ(left[0].substr(0, left[0].size() - 8), writer.named);
        leftovers.push_back(left[0]);
    }
    const auto expect_names = [&](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names_in(directory), names);
    };
    // Each writer in turn removes its file's leftover alone.
    EXPECT_EQ(run_kelvo(directory, {"p.bmp"}).status, 0);
    expect_names({"p.bmp", "test.board", leftovers[1], leftovers[2]});
    EXPECT_EQ(run_lumarca(directory, {"snapshot", "b.png"}).status, 0);
    expect_names({"p.bmp", "test.board", leftovers[1], "b.png"});
    EXPECT_EQ(run_lumarca(directory, {"snapshot", "a"}).status, 0);
    expect_names({"p.bmp", "test.board", "a", "b.png"});
}

// Once a board or a picture takes its name, by a link or a rename, its
// folder is synced: a power loss after the program said it was done
// cannot take the name back.
TEST(BoardSafety, TheFolderIsSyncedOnceANewFileHasItsName)
{
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed here (scripts/deps installs it)";
    }
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    std::filesystem::create_directory(directory.file("boards"));
    ASSERT_EQ(symlink("boards/real.board", directory.file("link.board").c_str()), 0);
    const std::string folder = std::filesystem::canonical(directory.path()).string();
    const struct {
        std::vector<std::string> command;
        std::string board;  // "" for the usual one
        std::string named;
        std::string folder;
    } cases[] = {
        {{KELVO, "p.bmp"}, "", "test.board", folder},
        {{LUMARCA, "reset"}, "", "test.board", folder},
        {{LUMARCA, "snapshot", "out.png"}, "", "out.png", folder},
        {{LUMARCA, "snapshot", "out.png"}, "", "out.png", folder},
        {{KELVO, "p.bmp"}, "link.board", "real.board", folder + "/boards"},
        {{LUMARCA, "reset"}, "link.board", "real.board", folder + "/boards"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.command[1] + " " + test.board);
        const ScratchDirectory logs;
        const std::string log = logs.file("strace.log");
        std::vector<std::string> command = {"strace",
                                            "-f",
                                            "-y",
                                            "-o",
                                            log,
                                            "-E",
                                            "ASAN_OPTIONS=detect_leaks=0",
                                            "-e",
                                            "trace=link,linkat,rename,renameat,renameat2,fsync"};
        command.insert(command.end(), test.command.begin(), test.command.end());
        ProcessOptions options = on_board(directory);
        if (!test.board.empty()) {
            options.environment = {{"LUMARCA_BOARD", directory.file(test.board)}};
        }
        const ProcessResult result = run_process(command, options);
        EXPECT_EQ(result.status, 0) << result.err;
        std::ifstream traced(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(traced, line);) {
            lines.push_back(line);
        }
        // The call that gave the name, then the folder's fsync.
        const auto named = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& line) {
            return (line.find("link") != std::string::npos || line.find("rename") != std::string::npos) &&
                   line.find(test.named + "\"") != std::string::npos && line.ends_with("= 0");
        });
        ASSERT_NE(named, lines.rend()) << "no link or rename to " << test.named;
        const auto synced = std::find_if(named.base(), lines.end(), [&](const std::string& line) {
            return line.find(" fsync(") != std::string::npos &&
                   line.find("<" + test.folder + ">)") != std::string::npos && line.ends_with("= 0");
        });
        EXPECT_NE(synced, lines.end()) << "no fsync of " << test.folder << " after: " << *named;
    }
}

// A board named through a link that leads nowhere yet is made where the
// link leads, by a reset as by a run, and the link stays a link.
TEST(BoardSafety, ABoardNamedThroughADanglingLinkIsMadeWhereItLeads)
{
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    std::filesystem::create_directory(directory.file("boards"));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{LUMARCA, "reset"}, std::vector<std::string>{KELVO, "p.bmp"}}) {
        SCOPED_TRACE(command[0]);
        std::filesystem::remove(directory.file("boards/real.board"));
        std::filesystem::remove(directory.file("link.board"));
        ASSERT_EQ(symlink("boards/real.board", directory.file("link.board").c_str()), 0);
        ProcessOptions options = on_board(directory);
        options.environment = {{"LUMARCA_BOARD", directory.file("link.board")}};
        const ProcessResult result = run_process(command, options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(loads(directory.file("boards/real.board")));
        EXPECT_TRUE(std::filesystem::is_symlink(directory.file("link.board")));
    }
}

// Where /proc is missing, as in a container without it, an unnamed file
// cannot be linked into its folder: a named temporary file takes its
// place, for a creation, a reset and a snapshot alike. A trace, opened
// again to be read, is opened by its name then, and taken for the same
// file.
TEST(BoardSafety, WithoutProcFilesAreStillWrittenWhole)
{
#if KELVO_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime reads /proc";
#endif
    if (geteuid() != 0 || !has_command("unshare")) {
        GTEST_SKIP() << "only root hides /proc here, in a mount namespace of unshare's";
    }
    // /proc hidden under an empty tmpfs, in the command's own namespace.
    const std::string hide_proc = "mount -t tmpfs none /proc && exec \"$@\"";
    const ProcessResult hidden =
        run_process({"unshare", "-m", "sh", "-c", hide_proc, "sh", "test", "!", "-e", "/proc/self"});
    if (hidden.status != 0) {
        GTEST_SKIP() << "no mount namespace may be made here: " << hidden.err;
    }
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    const struct {
        std::vector<std::string> command;
        std::string err;
    } cases[] = {
        {{KELVO, "p.bmp"}, CLEAR_SCREEN},
        {{LUMARCA, "reset"}, ""},
        {{LUMARCA, "snapshot", "out.png"}, ""},
        {{LUMARCA, "snapshot", "out.png"}, ""},
        {{"env", "LUMARCA_TRACE=" + directory.file("run.trace"), KELVO, "p.bmp"}, CLEAR_SCREEN},
        {{"env", "LUMARCA_TRACE=" + directory.file("run.trace"), KELVO, "p.bmp"}, CLEAR_SCREEN},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.command[1]);
        std::vector<std::string> command = {"unshare", "-m", "sh", "-c", hide_proc, "sh"};
        command.insert(command.end(), test.command.begin(), test.command.end());
        const ProcessResult result = run_process(command, on_board(directory));
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(result.status, 0);
    }
    EXPECT_TRUE(loads(directory.board()));
    EXPECT_EQ(read_file(directory.file("out.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(names_in(directory), (std::vector<std::string>{"out.png", "p.bmp", "run.trace", "test.board"}));
    // Two runs appended to one trace, which replays to the board they left.
    const std::string trace = read_file(directory.file("run.trace"));
    EXPECT_EQ(trace.rfind("# lumarca trace 1\n", 0), 0u);
    EXPECT_EQ(trace.find("# lumarca trace 1\n", 1), std::string::npos);
    ScratchDirectory replayed;
    const ProcessResult replay = run_process({LUMARCA, "replay", directory.file("run.trace")}, on_board(replayed));
    EXPECT_EQ(replay.err, "");
    EXPECT_EQ(replay.status, 0);
    EXPECT_EQ(std::memcmp(load_board(replayed.board()).get(), load_board(directory.board()).get(), BOARD_SHOWN_SIZE),
              0);
}

// Names as long as a folder takes (255 bytes) are written like any other:
// a temporary name is never longer than the name it stands for.
TEST(BoardSafety, TheLongestNamesAreWrittenLikeAnyOther)
{
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    const std::string board = directory.file(std::string(249, 'b') + ".board");
    const std::string picture = directory.file(std::string(251, 'p') + ".png");
    ProcessOptions options = on_board(directory);
    options.environment = {{"LUMARCA_BOARD", board}};
    EXPECT_EQ(run_process({KELVO, "p.bmp"}, options).status, 0);
    const ProcessResult reset = run_process({LUMARCA, "reset"}, options);
    EXPECT_EQ(reset.err, "");
    EXPECT_EQ(reset.status, 0);
    const ProcessResult snapshot = run_process({LUMARCA, "snapshot", picture}, options);
    EXPECT_EQ(snapshot.err, "");
    EXPECT_EQ(snapshot.status, 0);
    EXPECT_EQ(read_file(picture).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(names_in(directory),
              (std::vector<std::string>{std::string(249, 'b') + ".board", "p.bmp", std::string(251, 'p') + ".png"}));
}

// A file size limit ends nothing by its signal: what cannot be written
// whole is refused with the reason, and nothing is left.
TEST(BoardSafety, AFileSizeLimitIsARefusalThatLeavesNothingBehind)
{
    ScratchDirectory directory;
    const ProcessResult kelvo = run_in_shell(directory, "ulimit -f 100; exec \"$0\" -r", {KELVO});
    EXPECT_EQ(kelvo.err, R_MESSAGE + BOARD_PREFIX + directory.board() + ": File too large\n");
    EXPECT_EQ(kelvo.status, 2);
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
    // Made without the limit, the board is then snapshot with it.
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    const ProcessResult snapshot = run_in_shell(directory, "ulimit -f 1; exec \"$0\" snapshot out.png", {LUMARCA});
    EXPECT_EQ(snapshot.err, "lumarca: out.png: cannot write: File too large\n");
    EXPECT_EQ(snapshot.status, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
}

TEST(BoardSafety, ASnapshotKeepsThePermissionsOfTheFileItReplaces)
{
    ScratchDirectory directory;
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    for (mode_t mode : {0600, 0640, 0644}) {
        SCOPED_TRACE(mode);
        directory.write("out.png", {1, 2, 3});
        ASSERT_EQ(chmod(directory.file("out.png").c_str(), mode), 0);
        ASSERT_EQ(run_lumarca(directory, {"snapshot", "out.png"}).status, 0);
        struct stat status {};
        ASSERT_EQ(stat(directory.file("out.png").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(read_file(directory.file("out.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    }
}

TEST(BoardSafety, APaceOutOfRangeIsRefused)
{
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    for (const char* pace : {"-1", "1000000001", "1000000000000000", "1e3", "", "12ns"}) {
        SCOPED_TRACE(pace);
        ProcessOptions options = on_board(directory);
        options.environment.emplace_back("LUMARCA_ACCESS_NS", pace);
        const ProcessResult result = run_process({KELVO, "p.bmp"}, options);
        EXPECT_EQ(result.err,
                  CLEAR_SCREEN + BOARD_PREFIX +
                      "LUMARCA_ACCESS_NS: expected a whole number of nanoseconds from 0 "
                      "to 1000000000, got " +
                      pace + "\n");
        EXPECT_EQ(result.status, 2);
    }
}

// A run that waited for a board removed meanwhile draws on the board at
// the path, not into the removed file where nobody would see it.
TEST(BoardSafety, ARunWaitingForABoardRemovedMeanwhileDrawsOnTheOneAtThePath)
{
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    HeldBoard held(directory.board());
    const std::string waits = waiting_notice(BOARD_PREFIX, directory.board(), getpid());
    ProcessOptions options = on_board(directory);
    options.time_limit = PROMPTLY;
    // Seen waiting, the board it waits for is removed and given up.
    options.interrupt_after = waits;
    options.interrupt_when = waits_for_lock;
    options.at_moment = [&] {
        std::filesystem::remove(directory.board());
        held.release();
    };
    const ProcessResult result = run_process({KELVO, "p.bmp"}, options);
    EXPECT_TRUE(result.interrupted) << "the run did not wait for the board";
    EXPECT_EQ(result.err, CLEAR_SCREEN + waits);
    EXPECT_EQ(result.status, 0);
    const auto board = load_board(directory.board());
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->mode, BOARD_MODE_START);
    // The first row of the file is the picture's last.
    EXPECT_EQ(value_of(board->frame[3][0][0]), 40);
    EXPECT_EQ(value_of(board->frame[0][0][0]), 43);
}

// A tmpfs of 100 KB, where this test may mount one.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& path) : path_(path)
    {
        std::filesystem::create_directory(path);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=100k") == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) {
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST(BoardSafety, AFullDiskIsAClearRefusalThatLeavesNothingBehind)
{
    ScratchDirectory directory;
    const SmallDisk disk(directory.file("small"));
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs may be mounted here: " << std::strerror(errno);
    }
    const std::string path = directory.file("small/test.board");
    ProcessOptions options;
    options.environment = {{"LUMARCA_BOARD", path}};
    const ProcessResult kelvo = run_process({KELVO, "-r"}, options);
    EXPECT_EQ(kelvo.err, R_MESSAGE + BOARD_PREFIX + path + ": No space left on device\n");
    EXPECT_EQ(kelvo.status, 2);
    const ProcessResult reset = run_process({LUMARCA, "reset"}, options);
    EXPECT_EQ(reset.err, "lumarca: " + path + ": No space left on device\n");
    EXPECT_EQ(reset.status, 1);
    EXPECT_TRUE(std::filesystem::is_empty(directory.file("small")));
}

TEST(BoardSafety, RunsStartedWhileResetsGoOnAreNeverRefused)
{
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> resets{0};
    std::thread resetting([&] {
        while (!stop) {
            EXPECT_EQ(run_lumarca(directory, {"reset"}).status, 0);
            ++resets;
        }
    });
    // Until both have run often, whatever the machine's pace: runs that
    // never met a reset would prove nothing.
    // The first failure ends the loop, and the thread is still joined.
    for (int runs = 0; (runs < 20 || resets < 20) && !HasFailure(); ++runs) {
        const ProcessResult kelvo = run_kelvo(directory, {"p.bmp"});
        EXPECT_EQ(kelvo.err, CLEAR_SCREEN);
        EXPECT_EQ(kelvo.status, 0);
        const ProcessResult status = run_lumarca(directory, {"status"});
        EXPECT_EQ(status.err, "");
        EXPECT_EQ(status.status, 0);
    }
    stop = true;
    resetting.join();
}

TEST(BoardSafety, ASignalWhileWaitingForTheBoardEndsAtOnceAndLeavesItAlone)
{
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    ASSERT_EQ(mkfifo(directory.file("slow.bmp").c_str(), 0600), 0);
    enum class Waiting { for_the_board, for_the_picture };
    struct Case {
        std::vector<std::string> command;
        Waiting waiting;
        int signal_number;
        std::string err;
        int status;
    };
    const std::string kelvo_waits = waiting_notice(BOARD_PREFIX, directory.board(), getpid());
    const std::string lumarca_waits = waiting_notice("lumarca: ", directory.board(), getpid());
    const std::vector<Case> cases = {
        // Waiting to start the board.
        {{KELVO, "p.bmp"}, Waiting::for_the_board, SIGINT, CLEAR_SCREEN + kelvo_waits + BREAK_TEXT, 3},
        {{KELVO, "p.bmp"}, Waiting::for_the_board, SIGTERM, CLEAR_SCREEN + kelvo_waits, 128 + SIGTERM},
        // Waiting to reset it in an exit.
        {{KELVO, "missing"},
         Waiting::for_the_board,
         SIGINT,
         "missing.bmp: No such file or directory.\n" + kelvo_waits + BREAK_TEXT,
         3},
        // Waiting to reset it for lumarca.
        {{LUMARCA, "reset"}, Waiting::for_the_board, SIGINT, lumarca_waits, 128 + SIGINT},
        {{LUMARCA, "reset"}, Waiting::for_the_board, SIGHUP, lumarca_waits, 128 + SIGHUP},
        // Before the board was ever used: the handler must not wait for it.
        {{KELVO, "slow.bmp"}, Waiting::for_the_picture, SIGINT, CLEAR_SCREEN + BREAK_TEXT, 3},
        {{KELVO, "slow.bmp"}, Waiting::for_the_picture, SIGHUP, CLEAR_SCREEN, 128 + SIGHUP},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.command[1] << ", signal " << test.signal_number);
        const HeldBoard held(directory.board());
        FifoWriter writer(directory.file("slow.bmp"));
        ProcessOptions options = on_board(directory);
        if (test.waiting == Waiting::for_the_board) {
            // Told it waits, and seen waiting for the lock.
            options.interrupt_after = test.command[0] == KELVO ? kelvo_waits : lumarca_waits;
            options.interrupt_when = waits_for_lock;
        } else {
            options.interrupt_when = [&](pid_t) { return writer.reader_arrived(); };
            options.interrupt_after = CLEAR_SCREEN;
        }
        options.interrupt_signal = test.signal_number;
        options.time_limit = PROMPTLY;
        const ProcessResult result = run_process(test.command, options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_TRUE(result.interrupted);
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(result.status, test.status);
        EXPECT_TRUE(held.untouched());
    }
}

// A runtime folder others may use is refused alike by every verb, also by
// those that would wait for a board to appear there, which would wait for
// ever; and nothing is made in it.
TEST(BoardSafety, ARefusedRuntimeFolderIsRefusedByTheViewsThatWaitForABoard)
{
    ScratchDirectory directory;
    const std::string runtime = directory.file("run");
    ASSERT_EQ(mkdir(runtime.c_str(), 0755), 0);
    ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
    ProcessOptions options;
    options.environment = {{"XDG_RUNTIME_DIR", runtime}, {"LUMARCA_BOARD", ""}};
    // A bound on failure only: a refusal comes at once.
    options.time_limit = PROMPTLY;
    const std::string refusal = "lumarca: " + runtime +
                                ": XDG_RUNTIME_DIR is not a folder of yours that only you may use; set it to your "
                                "runtime directory, or LUMARCA_BOARD to a file of your own\n";
    for (const std::vector<std::string>& verb : {std::vector<std::string>{"status"},
                                                 std::vector<std::string>{"show", "--follow"},
                                                 std::vector<std::string>{"view"}}) {
        SCOPED_TRACE(verb[0]);
        std::vector<std::string> command = {LUMARCA};
        command.insert(command.end(), verb.begin(), verb.end());
        const ProcessResult result = run_process(command, options);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, refusal);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(std::filesystem::is_empty(runtime));
    }
}

// Without XDG_RUNTIME_DIR the board is in the shared temporary folder,
// where another user may have been first.
TEST(BoardSafety, AFallbackFolderThatIsNotTheUsersOwnIsRefused)
{
    ScratchDirectory directory;
    ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);
    ProcessOptions options;
    options.environment = {{"TMPDIR", directory.path()}, {"XDG_RUNTIME_DIR", ""}, {"LUMARCA_BOARD", ""}};
    const std::string advice = "set LUMARCA_BOARD to a file of your own, or XDG_RUNTIME_DIR to your runtime directory";
    struct Case {
        std::string who;  // "" for this user
        std::string folder;
        mode_t mode;
        bool own;  // the user's own folder, open to others
    };
    std::vector<Case> cases = {{"", "lumarca-" + std::to_string(geteuid()), 0770, true}};
    // Root plants a folder where nobody's board would go.
    if (geteuid() == 0) {
        cases.push_back({"65534", "lumarca-65534", 0755, false});
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.folder);
        const std::string folder = directory.file(test.folder);
        ASSERT_EQ(mkdir(folder.c_str(), test.mode), 0);
        ASSERT_EQ(chmod(folder.c_str(), test.mode), 0);
        std::vector<std::string> prefix;
        if (!test.who.empty()) {
            prefix = {"/usr/bin/setpriv", "--reuid=" + test.who, "--regid=" + test.who, "--clear-groups"};
        }
        auto command = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), prefix.begin(), prefix.end());
            return arguments;
        };
        const std::string why =
            folder +
            (test.own ? ": others may use this folder of yours; make it yours alone with: chmod 700 " + folder
                      : ": not a folder of yours that only you may write in; " + advice) +
            "\n";
        const ProcessResult kelvo = run_process(command({KELVO, "-r"}), options);
        if (kelvo.err.rfind("setpriv", 0) == 0) {
            GTEST_SKIP() << "nobody cannot run the program here: " << kelvo.err;
        }
        EXPECT_EQ(kelvo.err, R_MESSAGE + BOARD_PREFIX + why);
        EXPECT_EQ(kelvo.status, 2);
        const ProcessResult status = run_process(command({LUMARCA, "status"}), options);
        EXPECT_EQ(status.err, "lumarca: " + why);
        EXPECT_EQ(status.status, 1);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

TEST(BoardSafety, AFifoAsTheBoardIsRefusedAtOnceByEveryProgram)
{
    ScratchDirectory directory;
    ASSERT_EQ(mkfifo(directory.board().c_str(), 0600), 0);
    const std::string why = directory.board() + ": not a board state file (not a regular file)\n";
    ProcessOptions options = on_board(directory);
    options.time_limit = PROMPTLY;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{KELVO, "-r"}, R_MESSAGE + BOARD_PREFIX + why},
        {{LUMARCA, "status"}, "lumarca: " + why},
        {{LUMARCA, "snapshot", "out.png"}, "lumarca: " + why},
        {{LUMARCA, "reset"}, "lumarca: " + why},
        {{LUMARCA, "view"}, "lumarca: " + why},
    };
    for (const auto& [command, err] : cases) {
        SCOPED_TRACE(command[1]);
        const ProcessResult result = run_process(command, options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.status, command[0] == KELVO ? 2 : 1);
    }
}

TEST(BoardSafety, ABoardCutShortWhileDrawingEndsTheRunWithAMessage)
{
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    // The run stops itself once the first start is whole; cut short
    // meanwhile, the board faults its next access.
    ProcessOptions options = on_board(directory);
    const std::size_t first_start = SETUP_BYTE_WRITES + CLEAR_WORD_WRITES;
    options.environment.emplace_back("LUMARCA_SIGNAL_AT", "STOP:" + std::to_string(first_start));
    options.interrupt_when = [&](pid_t pid) {
        return is_stopped(pid) && truncate(directory.board().c_str(), 100) == 0;
    };
    options.interrupt_signal = SIGCONT;
    options.time_limit = PROMPTLY;
    const ProcessResult result = run_process({KELVO, "p.bmp"}, options);
    EXPECT_EQ(result.err,
              CLEAR_SCREEN + BOARD_PREFIX + directory.board() + ": the board state file was cut short while in use\n");
    EXPECT_EQ(result.status, 2);
}

// A board may be cut short by another writer of its file from the moment
// it is mapped, before the first access: the opening settles it through
// the mapping. Stopped once the disk's room is reserved, just before the
// mapping, and cut short there, each writer ends with its words.
TEST(BoardSafety, ABoardCutShortAsItIsOpenedEndsTheRunWithAMessage)
{
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed here (scripts/deps installs it)";
    }
    struct Writer {
        std::vector<std::string> command;
        std::string prefix;
        int status;
    };
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    ProcessOptions tracing = on_board(directory);
    tracing.environment.emplace_back("LUMARCA_TRACE", directory.file("p.trace"));
    ASSERT_EQ(run_process({KELVO, "p.bmp"}, tracing).status, 0);
    const Writer writers[] = {
        {{KELVO, "p.bmp"}, CLEAR_SCREEN + BOARD_PREFIX, 2},
        {{LUMARCA, "replay", directory.file("p.trace")}, "lumarca: ", 1},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.command[0] + (writer.command[0] == LUMARCA ? " " + writer.command[1] : ""));
        // The last one's board, cut short, is no board a reset replaces.
        unlink(directory.board().c_str());
        ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
        const std::string log = directory.file("strace.log");
        ProcessOptions options = on_board(directory);
        options.working_directory = directory.path();
        options.interrupt_when = [&](pid_t pid) {
            return stopped_by_strace(pid, log) && truncate(directory.board().c_str(), 100) == 0;
        };
        options.interrupt_signal = SIGCONT;
        options.time_limit = PROMPTLY;
        const ProcessResult result = run_process(stopped_after_call("fallocate", 1, log, writer.command), options);
        EXPECT_TRUE(result.interrupted) << "the writer never stopped there";
        EXPECT_EQ(result.err,
                  writer.prefix + directory.board() + ": the board state file was cut short while in use\n");
        EXPECT_EQ(result.status, writer.status);
    }
}

// A recorded run whose trace's lines are lost takes the sequence back
// from the board, counts and all, which another writer of the file may
// have changed meanwhile: a paced run then ends as promptly as any other,
// whatever those counts say.
TEST(BoardSafety, APacedRunWhoseTraceIsLostEndsWhateverTheBoardsCountsSay)
{
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    const std::string fifo = directory.file("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The trace's reader, its own writer too so that it never meets the
    // FIFO's end: open before the run starts, and gone once the run stops.
    const int reading = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    const pid_t reader = fork();
    if (reader == 0) {
        char lines[65536];
        while (read(reading, lines, sizeof lines) > 0) {
        }
        _exit(0);
    }
    close(reading);
    ASSERT_GT(reader, 0);
    bool reaped = false;
    ProcessOptions options = on_board(directory);
    options.environment.emplace_back("LUMARCA_TRACE", fifo);
    options.environment.emplace_back("LUMARCA_ACCESS_NS", "1");
    const std::size_t first_start = SETUP_BYTE_WRITES + CLEAR_WORD_WRITES;
    options.environment.emplace_back("LUMARCA_SIGNAL_AT", "STOP:" + std::to_string(first_start));
    options.interrupt_when = [&](pid_t pid) {
        if (!is_stopped(pid)) {
            return false;
        }
        // Eleven days of the pace's nanoseconds ahead of the run's own.
        const std::uint64_t counted = std::uint64_t{1} << 50;
        const int board = open(directory.board().c_str(), O_WRONLY | O_CLOEXEC);
        const bool written =
            board >= 0 && pwrite(board, &counted, sizeof counted, offsetof(BoardState, byte_writes)) == sizeof counted;
        close(board);
        reaped = written && kill(reader, SIGKILL) == 0 && waitpid(reader, nullptr, 0) == reader;
        return reaped;
    };
    options.interrupt_signal = SIGCONT;
    options.time_limit = PROMPTLY;
    const ProcessResult result = run_process({KELVO, "p.bmp"}, options);
    if (!reaped) {
        kill(reader, SIGKILL);
        waitpid(reader, nullptr, 0);
    }
    EXPECT_TRUE(result.interrupted) << "the run never stopped";
    EXPECT_FALSE(result.timed_out);
    // The reset that ends the run is the board's, and the trace lacks it.
    EXPECT_EQ(result.err,
              CLEAR_SCREEN + BOARD_PREFIX + "LUMARCA_TRACE: " + fifo + ": Broken pipe\n" + BOARD_PREFIX +
                  "the trace ends before the board's last changes.\n");
    EXPECT_EQ(result.status, 2);
}

// One rule, however the path is named: looking makes no board, and says
// how one is made; a reset makes one.
TEST(BoardSafety, MissingBoardsAreMadeOnlyByAReset)
{
    ScratchDirectory directory;
    const std::string typo = directory.file("tset.board");
    const std::string missing =
        "lumarca: " + typo + ": no board here yet; draw on it with kelvo, or make one with lumarca reset\n";
    for (const bool named_by_option : {true, false}) {
        SCOPED_TRACE(named_by_option ? "--board" : "LUMARCA_BOARD");
        ProcessOptions options;
        options.working_directory = directory.path();
        options.environment = {{"LUMARCA_BOARD", named_by_option ? directory.file("other.board") : typo}};
        const auto lumarca = [&](std::vector<std::string> arguments) {
            if (named_by_option) {
                arguments.insert(arguments.begin(), {"--board", typo});
            }
            arguments.insert(arguments.begin(), LUMARCA);
            return run_process(arguments, options);
        };
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"status"}, {"snapshot", "out.png"}, {"show"}}) {
            SCOPED_TRACE(arguments[0]);
            const ProcessResult result = lumarca(arguments);
            EXPECT_EQ(result.err, missing);
            EXPECT_EQ(result.status, 1);
        }
        EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
        const ProcessResult reset = lumarca({"reset"});
        EXPECT_EQ(reset.err, "");
        EXPECT_EQ(reset.status, 0);
        EXPECT_TRUE(loads(typo));
        std::filesystem::remove(typo);
    }
}

// A board in a folder that is missing: looking says the folder is
// missing, and suggests no reset, which cannot make the board either.
TEST(BoardSafety, ABoardInAMissingFolderIsSaidSo)
{
    ScratchDirectory directory;
    const std::string board = directory.file("no/such/dir/b");
    for (const std::vector<std::string>& verb :
         {std::vector<std::string>{"status"}, {"snapshot", directory.file("out.png")}, {"show"}}) {
        SCOPED_TRACE(verb[0]);
        std::vector<std::string> arguments = {LUMARCA, "--board", board};
        arguments.insert(arguments.end(), verb.begin(), verb.end());
        const ProcessResult result = run_process(arguments);
        EXPECT_EQ(result.err, "lumarca: " + board + ": no board here: its folder is missing\n");
        EXPECT_EQ(result.status, 1);
    }
    const ProcessResult reset = run_process({LUMARCA, "--board", board, "reset"});
    EXPECT_EQ(reset.err, "lumarca: " + board + ": cannot create board state file: No such file or directory\n");
    EXPECT_EQ(reset.status, 1);
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

struct FailedCall {
    const char* what;
    std::vector<std::string> command;  // after the program: kelvo's, or lumarca's verb
    bool kelvo;
    const char* system_call;
    const char* invocations;  // in strace's form, every call where empty
    const char* error_name;
    std::string why;  // after the board's path
};

// A read of the board, or a look at it, that the system fails is said as
// the system says it, not taken for a file that is no board or a board
// that changed; and the board is left as it is.
TEST(BoardSafety, AFailedReadOfTheBoardSaysTheSystemsError)
{
    if (!has_command("strace")) {
        GTEST_SKIP() << "strace is not installed here (scripts/deps installs it)";
    }
    ScratchDirectory directory;
    directory.write("p.bmp", small_picture());
    ASSERT_EQ(run_kelvo(directory, {"p.bmp"}).status, 0);
    const std::string before = read_file(directory.board());
    const std::string cannot_read = "cannot read board state file: ";
    const std::string cannot_look = "cannot look at board state file: ";
    const std::vector<FailedCall> cases = {
        {"kelvo, the header", {"p.bmp"}, true, "pread64", "", "EIO", cannot_read + "Input/output error"},
        {"kelvo, the open file",
         {"p.bmp"},
         true,
         "newfstatat",
         "",
         "EOVERFLOW",
         cannot_look + "Value too large for defined data type"},
        {"status, the header", {"status"}, false, "pread64", "", "EIO", cannot_read + "Input/output error"},
        {"status, the whole board", {"status"}, false, "pread64", "2+", "EIO", cannot_read + "Input/output error"},
        {"status, the open file", {"status"}, false, "newfstatat", "", "EIO", cannot_look + "Input/output error"},
        {"snapshot, the whole board",
         {"snapshot", "out.png"},
         false,
         "pread64",
         "2+",
         "EIO",
         cannot_read + "Input/output error"},
        {"reset, the header", {"reset"}, false, "pread64", "", "ESTALE", cannot_read + "Stale file handle"},
        {"reset, the open file", {"reset"}, false, "newfstatat", "", "EIO", cannot_look + "Input/output error"},
    };
    for (const FailedCall& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<std::string> program{test.kelvo ? KELVO : LUMARCA};
        program.insert(program.end(), test.command.begin(), test.command.end());
        const ProcessResult result = run_process(
            failing_at_call(test.system_call, test.invocations, test.error_name, directory.board(), program),
            on_board(directory));
        EXPECT_EQ(result.out, test.kelvo ? "\n" : "");
        EXPECT_EQ(result.err,
                  test.kelvo ? CLEAR_SCREEN + BOARD_PREFIX + directory.board() + ": " + test.why + "\n"
                             : "lumarca: " + directory.board() + ": " + test.why + "\n");
        EXPECT_EQ(result.status, test.kelvo ? 2 : 1);
        EXPECT_EQ(read_file(directory.board()), before) << "the board was changed";
        EXPECT_FALSE(std::filesystem::exists(directory.file("out.png")));
    }
}

TEST(BoardSafety, AReadOnlyBoardIsNotReset)
{
    ScratchDirectory directory;
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    ASSERT_EQ(chmod(directory.board().c_str(), 0444), 0);
    ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);
    std::vector<std::string> command{LUMARCA, "reset"};
    if (geteuid() == 0) {
        command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const ProcessResult result = run_process(command, on_board(directory));
    if (result.err.rfind("setpriv", 0) == 0) {
        GTEST_SKIP() << "nobody cannot run the program here: " << result.err;
    }
    EXPECT_EQ(result.err,
              "lumarca: " + directory.board() + ": cannot open board state file to reset it: Permission denied\n");
    EXPECT_EQ(result.status, 1);
}

}  // namespace
