// A board whose file another user may write: while a process of that user
// writes random bytes over the whole mapping as fast as it can, every
// writer and reader of the board ends as its manual says it may, with one
// of its statuses and its words, and never by a signal, a sanitizer's
// report or a hang. What the board then shows is the other user's.
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono;

#ifdef KELVO_EXE
const std::string DOS_KELVO = KELVO_EXE;
#else
const std::string DOS_KELVO;
#endif

// A whole outcome: the status and the error stream, byte for byte, and
// standard output byte for byte or, where it shows the board's bytes (the
// other user's), in its form.
struct Outcome {
    int status;
    std::string out;
    std::string err;
    bool (*out_form)(const std::string& out) = nullptr;
};

bool matches(const ProcessResult& result, const Outcome& outcome)
{
    return result.status == outcome.status && result.err == outcome.err &&
           (outcome.out_form != nullptr ? outcome.out_form(result.out) : result.out == outcome.out);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start != text.size()) {
        lines.push_back(text.substr(start) + "(no line end)");
    }
    return lines;
}

bool all_of_class(const std::string& text, const char* allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

// lumarca status's lines, each its label and a value of its kind.
bool status_form(const std::string& out)
{
    static const char* const LABELS[] = {"board: ",
                                         "mode: ",
                                         "text display: ",
                                         "graphics display: ",
                                         "selected column: ",
                                         "selected row: ",
                                         "register index: ",
                                         "registers:",
                                         "byte writes: ",
                                         "word writes: ",
                                         "byte reads: "};
    const std::vector<std::string> lines = lines_of(out);
    if (lines.size() != std::size(LABELS)) {
        return false;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string label = LABELS[i];
        if (lines[i].rfind(label, 0) != 0) {
            return false;
        }
        const std::string value = lines[i].substr(label.size());
        bool fits = false;
        if (i == 0) {
            fits = !value.empty();
        } else if (i == 2 || i == 3) {
            fits = value == "on" || value == "off";
        } else if (i == 7) {
            fits = value.size() == 3 * BOARD_REGISTER_COUNT;
            for (std::size_t at = 0; fits && at < value.size(); at += 3) {
                fits = value[at] == ' ' && all_of_class(value.substr(at + 1, 2), "0123456789abcdef");
            }
        } else {
            fits = all_of_class(value, "0123456789");
        }
        if (!fits) {
            return false;
        }
    }
    return true;
}

// lumarca show's picture of the other user's board: twelve lines.
bool twelve_lines(const std::string& out)
{
    const std::vector<std::string> lines = lines_of(out);
    return lines.size() == 12 && lines.back().find("(no line end)") == std::string::npos;
}

// The jammer, as another user where the test may make one (root), else as
// this one: the same writes, which the memory's safety cannot tell apart.
class Jammer {
public:
    Jammer(const std::string& board, const std::string& mode, int seed, int burst)
    {
        int ends[2];
        if (pipe(ends) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<std::string> command = {JAMMER, board, mode, std::to_string(seed), std::to_string(burst)};
        if (geteuid() == 0) {
            command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            close(ends[1]);
            become(command, {}, "");
        }
        close(ends[1]);
        // Its first bytes are written once it says so.
        std::string said;
        char c = 0;
        while (read(ends[0], &c, 1) == 1 && c != '\n') {
            said += c;
        }
        close(ends[0]);
        started_ = said == "jamming";
    }
    ~Jammer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    Jammer(const Jammer&) = delete;
    Jammer& operator=(const Jammer&) = delete;
    bool started() const { return started_; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

struct JamRate {
    const char* mode;
    int seed;
    int burst;
};

// Each mode at a byte, a row's worth and pages at a time.
const JamRate RATES[] = {
    {"all", 1, 1},
    {"all", 2, 4096},
    {"body", 3, 1},
    {"body", 4, 64},
    {"body", 5, 8192},
    {"fields", 6, 1},
    {"fields", 7, 8},
    {"fields", 8, 4096},
};

// A program beside the jammer: what it runs, given the board's path and
// the scratch folder, and every whole outcome allowed.
struct Beside {
    const char* what;
    std::vector<std::string> (*command)(const ScratchDirectory& directory);
    std::vector<Outcome> (*outcomes)(const std::string& board);
};

void PrintTo(const Beside& beside, std::ostream* out) { *out << beside.what; }

std::string not_a_board(const std::string& board) { return board + ": not a board state file (wrong magic)\n"; }
std::string other_layout(const std::string& board)
{
    return board + ": a board made by another version of kelvo or lumarca; lumarca reset makes a new one\n";
}
std::string changed_while_read(const std::string& board)
{
    return board + ": the board state file changed while it was read\n";
}

const std::string TEXT_CLEARED = "\x1b[2J\x1b[23;1H";

const Beside PROGRAMS[] = {
    {"kelvo",
     [](const ScratchDirectory&) {
         return std::vector<std::string>{KELVO, SAMPLES + "/wheel24.bmp"};
     },
     [](const std::string& board) {
         // kelvo clears the text screen first, the board's or not, and
         // ends the picture's line.
         return std::vector<Outcome>{{0, "\n", TEXT_CLEARED},
                                     {2, "\n", TEXT_CLEARED + "kelvo: " + not_a_board(board)},
                                     {2, "\n", TEXT_CLEARED + "kelvo: " + other_layout(board)}};
     }},
    {"replay",
     [](const ScratchDirectory& directory) {
         return std::vector<std::string>{LUMARCA, "replay", directory.file("drawn.trace")};
     },
     [](const std::string& board) {
         return std::vector<Outcome>{
             {0, "", ""}, {1, "", "lumarca: " + not_a_board(board)}, {1, "", "lumarca: " + other_layout(board)}};
     }},
    {"library",
     [](const ScratchDirectory& directory) {
         return std::vector<std::string>{BUSY_HOST, directory.board(), "20000"};
     },
     [](const std::string& board) {
         return std::vector<Outcome>{{0, "", ""},
                                     {1, "", "busy_host: " + board + ": " + not_a_board(board)},
                                     {1, "", "busy_host: " + board + ": " + other_layout(board)}};
     }},
    {"run",
     [](const ScratchDirectory&) {
         // The sample on the program's drive C:, where DOS names reach it.
         return std::vector<std::string>{LUMARCA, "run", "--drive", "C=" + SAMPLES, DOS_KELVO, "bars4.bmp"};
     },
     [](const std::string&) {
         return std::vector<Outcome>{
             {0, "\r\n", TEXT_CLEARED},
             {125, "", "lumarca: run: the board: not a board, or a board that cannot be used\n"}};
     }},
    {"status",
     [](const ScratchDirectory&) {
         return std::vector<std::string>{LUMARCA, "status"};
     },
     [](const std::string& board) {
         return std::vector<Outcome>{{0, "", "", status_form},
                                     {1, "", "lumarca: " + not_a_board(board)},
                                     {1, "", "lumarca: " + other_layout(board)},
                                     {1, "", "lumarca: " + changed_while_read(board)}};
     }},
    {"snapshot",
     [](const ScratchDirectory& directory) {
         return std::vector<std::string>{LUMARCA, "snapshot", directory.file("seen.png")};
     },
     [](const std::string& board) {
         return std::vector<Outcome>{{0, "", ""},
                                     {1, "", "lumarca: " + not_a_board(board)},
                                     {1, "", "lumarca: " + other_layout(board)},
                                     {1, "", "lumarca: " + changed_while_read(board)}};
     }},
    {"show",
     [](const ScratchDirectory&) {
         return std::vector<std::string>{LUMARCA, "show", "--format", "symbols", "--size", "40x12"};
     },
     [](const std::string& board) {
         return std::vector<Outcome>{{0, "", "", twelve_lines},
                                     {1, "", "lumarca: " + not_a_board(board)},
                                     {1, "", "lumarca: " + other_layout(board)},
                                     {1, "", "lumarca: " + changed_while_read(board)}};
     }},
};

class JammedBoard : public testing::TestWithParam<Beside> {};

TEST_P(JammedBoard, EveryRunEndsAsItsManualSays)
{
    const Beside& beside = GetParam();
    if (std::string(beside.what) == "run" && (DOS_KELVO.empty() || !LUMARCA_RUNS_DOS)) {
        GTEST_SKIP() << "kelvo.exe or lumarca run is not built here (scripts/deps installs g++-multilib and "
                        "libunicorn-dev)";
    }
    if (std::string(beside.what) == "show" && !SHOW_BUILT) {
        GTEST_SKIP() << "lumarca show is not built here (scripts/deps installs libchafa-dev)";
    }
    for (const JamRate& rate : RATES) {
        SCOPED_TRACE(std::string(rate.mode) + ", seed " + std::to_string(rate.seed) + ", bursts of " +
                     std::to_string(rate.burst));
        ScratchDirectory directory;
        // A board drawn whole, and the trace of its drawing, before the
        // other user comes.
        ProcessOptions tracing = on_board(directory);
        tracing.environment.emplace_back("LUMARCA_TRACE", directory.file("drawn.trace"));
        ASSERT_EQ(run_process({KELVO, SAMPLES + "/bars4.bmp"}, tracing).status, 0);
        ASSERT_EQ(chmod(directory.path().c_str(), 0711), 0);
        ASSERT_EQ(chmod(directory.board().c_str(), 0666), 0);
        const Jammer jammer(directory.board(), rate.mode, rate.seed, rate.burst);
        ASSERT_TRUE(jammer.started());
        ProcessOptions options = on_board(directory);
        options.time_limit = milliseconds(120'000);  // a bound on failure only
        const ProcessResult result = run_process(beside.command(directory), options);
        bool allowed = false;
        for (const Outcome& outcome : beside.outcomes(directory.board())) {
            allowed = allowed || matches(result, outcome);
        }
        EXPECT_TRUE(allowed) << "status " << result.status << "\nout: " << result.out.substr(0, 2000)
                             << "\nerr: " << result.err.substr(0, 4000);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, JammedBoard, testing::ValuesIn(PROGRAMS),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
