// Root's commands on paths another user can change: their folder, their
// board, a link they made. The user of no rights attacks as such a user
// would, and at the exactest moment: root's command stopped at the call
// just after it made its checks. Whatever they do, a file of root's in a
// folder of root's alone is never touched, and their own files stay theirs.
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "tools/bmp_writer.hpp"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t NOBODY = 65534;
const std::string PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// Why the attacks cannot be run here, or "" where they can.
std::string why_not_attacked()
{
    if (geteuid() != 0) {
        return "the attacks are on root's commands: run as root";
    }
    if (!has_command("strace")) {
        return "strace is not installed here (scripts/deps installs it)";
    }
    if (!has_command("setpriv")) {
        return "setpriv is not installed here";
    }
    return "";
}

// command, run as the user of no rights.
std::vector<std::string> by_nobody(std::vector<std::string> command)
{
    const std::string id = std::to_string(NOBODY);
    command.insert(command.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    return command;
}

// A scratch folder that the user of no rights may pass through, with in
// it a folder of theirs, and a file of root's in a folder of root's alone.
class RootPaths : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = why_not_attacked(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_EQ(chmod(directory.path().c_str(), 0711), 0);
        ASSERT_EQ(mkdir(victim_folder().c_str(), 0700), 0);
        ScratchDirectory::write_file(victim(), {'r', 'o', 'o', 't', '\n'});
        ASSERT_EQ(stat(victim().c_str(), &victim_before), 0);
        ASSERT_EQ(mkdir(theirs().c_str(), 0755), 0);
        ASSERT_EQ(chown(theirs().c_str(), NOBODY, NOBODY), 0);
        BmpImage image{.width = 4, .height = 4};
        for (int y = 0; y < 4; ++y) {
            image.rows.push_back(std::vector<std::uint8_t>(12, static_cast<std::uint8_t>(40 + y)));
        }
        directory.write("p.bmp", encode_bmp(image));
        ASSERT_EQ(run_kelvo(directory, {"p.bmp"}).status, 0);
    }

    std::string victim_folder() const { return directory.file("victim"); }
    std::string victim() const { return directory.file("victim/passwd"); }
    std::string theirs(const std::string& name = "") const
    {
        return directory.file("theirs") + (name.empty() ? "" : "/" + name);
    }

    // Runs script as the user of no rights, in their folder unless told.
    void as_nobody(const std::string& script, const std::string& folder = "") const
    {
        ProcessOptions options;
        options.working_directory = folder.empty() ? theirs() : folder;
        const ProcessResult result = run_process(by_nobody({"sh", "-ec", script}), options);
        EXPECT_EQ(result.err, "") << script;
        EXPECT_EQ(result.status, 0) << script;
    }

    void expect_victim_untouched() const
    {
        EXPECT_TRUE(read_file(victim()) == "root\n") << "root's file was written";
        struct stat now {};
        ASSERT_EQ(stat(victim().c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, victim_before.st_ino);
        EXPECT_EQ(now.st_uid, 0u);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(victim_folder())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"passwd"});
    }

    // Runs root's command, stopped as its invocation-th call of
    // system_call returns; there, the user of no rights runs swap, and the
    // command goes on.
    ProcessResult run_stopped_and_swapped(const std::vector<std::string>& command, const std::string& system_call,
                                          int invocation, const std::string& swap) const
    {
        const std::string log = directory.file("strace.log");
        ProcessOptions options = on_board(directory);
        options.interrupt_when = [&](pid_t pid) {
            if (!stopped_by_strace(pid, log)) {
                return false;
            }
            as_nobody(swap);
            return true;
        };
        options.interrupt_signal = SIGCONT;
        options.time_limit = std::chrono::milliseconds(60'000);
        const ProcessResult result = run_process(stopped_after_call(system_call, invocation, log, command), options);
        EXPECT_TRUE(result.interrupted) << "the command never stopped there";
        EXPECT_FALSE(result.timed_out);
        return result;
    }

    ScratchDirectory directory;
    struct stat victim_before {};
};

void expect_owned_by_nobody(const std::string& path, mode_t mode)
{
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(status.st_uid, NOBODY) << path;
    EXPECT_EQ(status.st_gid, NOBODY) << path;
    EXPECT_EQ(status.st_mode & 07777, mode) << path;
}

// Their picture named through a link into a folder of theirs, which they
// swap for a link to root's folder once root has checked the picture and
// while it writes the new one: the picture still goes where the link led
// when it was checked, and stays theirs.
TEST_F(RootPaths, ASnapshotGoesWhereItsPathLedWhenItWasChecked)
{
    as_nobody("mkdir sub; echo theirs >sub/passwd; ln -s sub/passwd shot.png");
    // The first fsync is the new picture's own, once it is written whole.
    const ProcessResult result = run_stopped_and_swapped(
        {LUMARCA, "snapshot", theirs("shot.png")}, "fsync", 1, "mv sub sub.old; ln -s ../victim sub");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    expect_victim_untouched();
    EXPECT_EQ(read_file(theirs("sub.old/passwd")).substr(0, 8), PNG_SIGNATURE);
    expect_owned_by_nobody(theirs("sub.old/passwd"), 0644);
    EXPECT_TRUE(std::filesystem::is_symlink(theirs("shot.png")));
}

// The same swap under their board named through a link, once root's reset
// has checked the board it holds and while it writes the new one.
TEST_F(RootPaths, AResetReplacesTheBoardWhereItsPathLedWhenItWasChecked)
{
    as_nobody("mkdir sub; ln -s sub/passwd b.board");
    std::filesystem::copy_file(directory.board(), theirs("sub/passwd"));
    ASSERT_EQ(chown(theirs("sub/passwd").c_str(), NOBODY, NOBODY), 0);
    // The first fsync is the new board's own, once it is written whole.
    const ProcessResult result = run_stopped_and_swapped(
        {LUMARCA, "--board", theirs("b.board"), "reset"}, "fsync", 1, "mv sub sub.old; ln -s ../victim sub");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    expect_victim_untouched();
    const auto board = load_board(theirs("sub.old/passwd"));
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->byte_writes, 0u);
    expect_owned_by_nobody(theirs("sub.old/passwd"), 0600);
}

// Root's reset of a user's board leaves it theirs, with its permissions,
// and their next run draws on it.
TEST_F(RootPaths, ABoardResetByRootStaysItsOwners)
{
    std::filesystem::copy_file(directory.board(), theirs("b.board"));
    ASSERT_EQ(chown(theirs("b.board").c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod(theirs("b.board").c_str(), 0640), 0);
    const ProcessResult reset = run_process({LUMARCA, "--board", theirs("b.board"), "reset"});
    EXPECT_EQ(reset.err, "");
    EXPECT_EQ(reset.status, 0);
    expect_owned_by_nobody(theirs("b.board"), 0640);
    ASSERT_EQ(chmod(directory.file("p.bmp").c_str(), 0644), 0);
    ProcessOptions options;
    options.environment = {{"LUMARCA_BOARD", theirs("b.board")}};
    const ProcessResult drawn = run_process(by_nobody({KELVO, directory.file("p.bmp")}), options);
    EXPECT_EQ(drawn.err, CLEAR_SCREEN);
    EXPECT_EQ(drawn.status, 0);
}

// A link in a sticky folder that anybody may write in is followed only
// where it is the user's or the folder owner's, as the kernel's
// protected_symlinks rule has it, however the host is set: root's runs,
// resets and snapshots never make or replace a file where another user's
// link there leads, also one that leads nowhere yet.
TEST_F(RootPaths, ALinkOfAnotherUserInAStickyFolderOpenToAllIsNotFollowed)
{
    const std::string words = "a link of another user's, in a sticky folder anyone may write in, is not followed";
    const std::string shared = directory.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    as_nobody("ln -s ../victim/new.board b.board; ln -s ../victim/passwd shot.png", shared);
    ProcessOptions options;
    options.environment = {{"LUMARCA_BOARD", shared + "/b.board"}};
    options.working_directory = directory.path();
    const struct {
        std::vector<std::string> command;
        std::string err;
        int status;
    } refused[] = {
        {{KELVO, "-r"},
         fatal(RESIDENT_MESSAGE) + BOARD_PREFIX + shared +
             "/b.board: cannot open board state file for drawing: " + words + "\n",
         2},
        {{LUMARCA, "reset"},
         "lumarca: " + shared + "/b.board: cannot open board state file to reset it: " + words + "\n",
         1},
        {{LUMARCA, "--board", directory.board(), "snapshot", "shared/shot.png"},
         "lumarca: shared/shot.png: cannot write: " + words + "\n",
         1},
    };
    for (const auto& test : refused) {
        SCOPED_TRACE(test.command.back());
        const ProcessResult result = run_process(test.command, options);
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(result.status, test.status);
        expect_victim_untouched();
    }
    // The user's own link there, and one of the folder's owner's, are
    // followed; so is theirs in a folder of theirs.
    ASSERT_EQ(mkdir(directory.file("mine").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../mine/root.board", (shared + "/root.board").c_str()), 0);
    as_nobody("mkdir own; chmod 1777 own; ln -s ../b.board own/b.board; ln -s b.board link.board");
    const std::vector<std::pair<std::string, std::string>> followed = {
        {shared + "/root.board", directory.file("mine/root.board")},
        {theirs("own/b.board"), theirs("b.board")},
        {theirs("link.board"), theirs("b.board")},
    };
    for (const auto& [link, target] : followed) {
        SCOPED_TRACE(link);
        std::filesystem::remove(target);
        const ProcessResult result = run_process({LUMARCA, "--board", link, "reset"});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(load_board(target), nullptr);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
}

// Where kelvo.exe or lumarca run is not built here, run is not attacked.
#if defined(KELVO_EXE) && defined(LUMARCA_RUNS_DOS)
const std::string DOS_KELVO = KELVO_EXE;
#else
const std::string DOS_KELVO;
#endif

// Root's trace, named in a sticky folder that anybody may write in, where
// the user of no rights was first: a link to where a file of root's would
// be made in a folder of root's alone, a link to a trace of root's there
// to append to, their FIFO to stream root's trace to, their trace, open
// to all, to read root's in. kelvo
// (LUMARCA_TRACE), lumarca run (--trace) and a host of the library
// (lumarca_trace) refuse each with the same words, however the host is
// set, before the board is touched; and nothing of root's is written.
TEST_F(RootPaths, ATraceFollowsNoLinkAndFeedsNoFifoOrFileOfAnotherUserInAStickyFolder)
{
    const std::string shared = directory.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string vault = directory.file("vault");
    ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
    const std::string header = "# lumarca trace 1\n";
    ScratchDirectory::write_file(vault + "/root.trace", std::vector<std::uint8_t>(header.begin(), header.end()));
    as_nobody(
        "ln -s ../vault/new.trace made.trace; ln -s ../vault/root.trace appended.trace; "
        "mkfifo -m 0622 streamed.trace; echo '# lumarca trace 1' >planted.trace; chmod 666 planted.trace",
        shared);
    // Root reads the FIFO, so that it has a reader: a FIFO nobody reads is
    // refused for that alone.
    const int reader = open((shared + "/streamed.trace").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string link_words = "a link of another user's, in a sticky folder anyone may write in, is not followed";
    const std::string fifo_words =
        "a FIFO of another user's, in a sticky folder anyone may write in, is not written to";
    const std::pair<std::string, std::string> attacks[] = {
        {"made.trace", link_words},
        {"appended.trace", link_words},
        {"streamed.trace", fifo_words},
        {"planted.trace", "a file of another user's, in a sticky folder anyone may write in, is not written to"},
    };
    // In each, @PATH stands for the trace's path, @WORDS for the refusal's.
    struct Program {
        const char* what;
        std::vector<std::string> command;
        std::string out;
        std::string err;
        int status;
    };
    const std::vector<Program> programs = {
        {"kelvo",
         {KELVO, directory.file("p.bmp")},
         "\n",
         CLEAR_SCREEN + BOARD_PREFIX + "LUMARCA_TRACE: @PATH: @WORDS\n",
         2},
        {"lumarca run",
         {LUMARCA, "run", "--trace", "@PATH", DOS_KELVO, "p.bmp"},
         "",
         "lumarca: run: --trace: @PATH: @WORDS\n",
         125},
        {"a host of the library",
         {TRACE_HOST, "drop", directory.board(), "@PATH", "10"},
         "",
         "trace_host: @PATH: LUMARCA_TRACE: @PATH: @WORDS\n",
         1},
    };
    const std::string board_before = read_file(directory.board());
    for (const Program& program : programs) {
        SCOPED_TRACE(program.what);
        if (program.command[1] == "run" && DOS_KELVO.empty()) {
            std::cout << "lumarca run is not attacked: kelvo.exe or lumarca run is not built here\n";
            continue;
        }
        for (const auto& [name, words] : attacks) {
            SCOPED_TRACE(name);
            const std::string path = shared + "/" + name;
            const auto filled = [&](std::string text) {
                for (const auto& [mark, value] : {std::pair{"@PATH", path}, std::pair{"@WORDS", words}}) {
                    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
                        text.replace(at, std::strlen(mark), value);
                        at += value.size();
                    }
                }
                return text;
            };
            std::vector<std::string> command;
            for (const std::string& argument : program.command) {
                command.push_back(filled(argument));
            }
            ProcessOptions options = on_board(directory);
            if (program.command[0] == KELVO) {
                options.environment.emplace_back("LUMARCA_TRACE", path);
            }
            const ProcessResult result = run_process(command, options);
            EXPECT_EQ(result.out, program.out);
            EXPECT_EQ(result.err, filled(program.err));
            EXPECT_EQ(result.status, program.status);
            expect_victim_untouched();
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(vault)) {
                names.push_back(entry.path().filename().string());
            }
            EXPECT_EQ(names, std::vector<std::string>{"root.trace"});
            EXPECT_TRUE(read_file(vault + "/root.trace") == header) << "root's trace was appended to";
            char streamed[64];
            EXPECT_LE(read(reader, streamed, sizeof streamed), 0) << "root's trace went to their FIFO";
            EXPECT_TRUE(read_file(shared + "/planted.trace") == header) << "root's trace went to their file";
            EXPECT_TRUE(read_file(directory.board()) == board_before) << "the board was touched";
        }
    }
    close(reader);
}

}  // namespace
