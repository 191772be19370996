// Every example of the three manuals, taken from the installed pages and
// run as written, one after another, in a folder of their own as the pages
// say, with the programs installed in a prefix of one's own (whose folders
// the pages then name) and in /usr (staged in a folder that stands in for
// it), and an X server for the windows, which are closed once they show.
#include "os/whole_io.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
// After gtest: Xlib's macros would clash with its names.
#include "support/x_display.hpp"

#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono;

// One example: a shell command, or a fragment of C to build and run.
struct Example {
    std::string text;
    bool c_fragment = false;
};

std::string unescaped(std::string text)
{
    const std::pair<std::string, std::string> escapes[] = {{"\\-", "-"}, {"\\(aq", "'"}, {"\\&", ""}, {"\\e", "\\"}};
    for (const auto& [escape, plain] : escapes) {
        for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at + plain.size())) {
            text.replace(at, escape.size(), plain);
        }
    }
    return text;
}

// The examples of a page's EXAMPLES section: the command that heads each
// entry (.TP, then .B "COMMAND"), and the lines of each block set as it
// is (.nf), a command a line or, where it calls the library, one fragment.
std::vector<Example> page_examples(const std::string& page)
{
    std::vector<Example> examples;
    const std::size_t start = page.find("\n.SH EXAMPLES\n");
    if (start == std::string::npos) {
        return examples;
    }
    std::istringstream lines(page.substr(start + 1, page.find("\n.SH ", start + 1) - start));
    std::string line;
    std::string previous;
    while (std::getline(lines, line)) {
        if (previous == ".TP" && line.rfind(".B \"", 0) == 0 && line.back() == '"') {
            examples.push_back({unescaped(line.substr(4, line.size() - 5))});
        } else if (line == ".nf") {
            std::vector<std::string> block;
            while (std::getline(lines, line) && line != ".fi") {
                block.push_back(unescaped(line));
            }
            if (!block.empty() && block[0].find("lumarca_") != std::string::npos) {
                Example fragment{"", true};
                for (const std::string& code : block) {
                    fragment.text += code + "\n";
                }
                examples.push_back(fragment);
            } else {
                for (const std::string& command : block) {
                    examples.push_back({command});
                }
            }
        }
        previous = line;
    }
    return examples;
}

// What an example ends with, and the windows it opens.
struct Expected {
    int status = 0;
    // lumarca's windows by their size, as "lumarca: 1280x800", and
    // ImageMagick's by their title, which names the picture.
    std::vector<std::string> windows;
};

// The examples that end otherwise than with status 0 and no window.
const std::map<std::string, Expected> EXPECTED = {
    {"lumarca view --scale 2 &", {0, {"lumarca: 1280x800"}}},
    {"lumarca snapshot - | display", {0, {"ImageMagick: -"}}},
    {"lumarca reset && LUMARCA_ACCESS_NS=1000 lumarca replay wheel.trace & lumarca view", {0, {"lumarca: 640x400"}}},
    {"LUMARCA_TRACE=centred.trace kelvo -c wheel24.bmp; lumarca compare centred.trace wheel.trace", {1, {}}},
};

// What a run of an example did: the shell's status, those of the programs
// it left running, and the windows that showed.
struct Outcome {
    int status = -1;
    std::vector<int> left_running;
    std::vector<std::string> windows;
    bool timed_out = false;
};

int status_of(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Runs command in bash, in a process group of its own, until every process
// of the group has ended: the test takes in what the shell leaves running
// (a subreaper), and closes each window of lumarca or ImageMagick with q
// once it shows.
Outcome run_example(const std::string& command, const std::vector<std::pair<std::string, std::string>>& env,
                    const std::string& folder, const std::string& output, Display* display)
{
    Outcome outcome;
    const pid_t shell = fork();
    if (shell == 0) {
        setpgid(0, 0);
        const std::string redirected = "exec >>'" + output + "' 2>&1\n" + command;
        become({"bash", "-c", redirected}, env, folder);
    }
    setpgid(shell, shell);
    // The group's ends, as a thread that waits for each tells them: the
    // loop below wakes at an end or at a change of the windows, whichever
    // comes.
    int reaped[2];
    if (pipe2(reaped, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return outcome;
    }
    std::thread reaper([&] {
        for (;;) {
            int record[2] = {0, 0};
            record[0] = waitpid(-shell, &record[1], 0);
            if (record[0] < 0 && errno == EINTR) {
                continue;
            }
            static_cast<void>(write_all(reaped[1], record, sizeof record));
            if (record[0] < 0) {
                return;  // none of the group is left
            }
        }
    });
    std::set<Window> closed;
    auto deadline = steady_clock::now() + seconds(120);
    for (bool group_left = true; group_left;) {
        for (const std::string prefix : {"lumarca:", "ImageMagick: "}) {
            std::string title;
            const Window window = find_window(display, prefix, title);
            if (window != 0 && closed.insert(window).second) {
                // ImageMagick sizes its window again once shown; lumarca's
                // is made at its size.
                XWindowAttributes attributes{};
                XGetWindowAttributes(display, window, &attributes);
                outcome.windows.push_back(prefix == "lumarca:" ? prefix + " " + std::to_string(attributes.width) + "x" +
                                                                     std::to_string(attributes.height)
                                                               : title);
                press_key(display, window, XK_q);
            }
        }
        if (!wait_for_x_change(display, deadline, reaped[0])) {
            // A failure bound: what is left is ended, and given time to end.
            outcome.timed_out = true;
            kill(-shell, SIGKILL);
            deadline = steady_clock::now() + seconds(30);
        }
        pollfd ready{reaped[0], POLLIN, 0};
        while (group_left && poll(&ready, 1, 0) == 1) {
            int record[2] = {0, 0};
            if (read(reaped[0], record, sizeof record) != sizeof record) {
                group_left = false;
            } else if (record[0] == shell) {
                outcome.status = status_of(record[1]);
            } else if (record[0] > 0) {
                outcome.left_running.push_back(status_of(record[1]));
            } else {
                group_left = false;
            }
        }
    }
    reaper.join();
    close(reaped[0]);
    close(reaped[1]);
    return outcome;
}

// Installs the build to prefix (under destdir, where given, which then
// stands in for the root in the examples' commands) and runs every example
// of the three installed pages as written, in folders of their own under
// work.
void run_examples(const std::string& destdir, const std::string& prefix, const std::string& work,
                  VirtualDisplay& server, std::set<std::string>& seen)
{
    std::filesystem::create_directory(work);
    ProcessOptions staged;
    if (!destdir.empty()) {
        staged.environment = {{"DESTDIR", destdir}};
    }
    const ProcessResult install = run_process({"cmake", "--install", BUILD_DIRECTORY, "--prefix", prefix}, staged);
    ASSERT_EQ(install.status, 0) << install.err;
    const std::string root = destdir + prefix;
    const std::string libdir = root + "/" + INSTALL_LIBDIR;
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    const std::vector<std::pair<std::string, std::string>> env = {{"PATH", root + "/bin:" + path},
                                                                  {"PKG_CONFIG_PATH", libdir + "/pkgconfig"},
                                                                  {"LD_LIBRARY_PATH", libdir},
                                                                  {"LUMARCA_BOARD", work + "/test.board"},
                                                                  {"DISPLAY", server.name()},
                                                                  {"WAYLAND_DISPLAY", ""}};
    for (const std::string page : {"man1/kelvo.1", "man1/lumarca.1", "man3/lumarca.3"}) {
        SCOPED_TRACE(page);
        const std::vector<Example> examples =
            page_examples(run_process({"gzip", "-dc", root + "/share/man/" + page + ".gz"}).out);
        EXPECT_GE(examples.size(), 3u);
        // The page's folder of one's own, in which the examples follow one another.
        const std::string folder = work + "/" + std::filesystem::path(page).filename().string();
        std::filesystem::create_directory(folder);
        for (const Example& example : examples) {
            SCOPED_TRACE(example.text);
            std::string command = example.text;
            if (example.c_fragment) {
                std::ofstream(folder + "/fragment.c")
                    << "#include <lumarca.h>\n#include <stddef.h>\n\nint main(void)\n{\n"
                    << example.text << "    return 0;\n}\n";
                command =
                    "cc -std=c99 -Wall -Wextra -Werror fragment.c $(pkg-config --cflags --libs lumarca) -o fragment"
                    " && ./fragment";
            }
            if (destdir.empty()) {
                // The pages name the prefix they were installed to, and
                // nothing in /usr.
                EXPECT_EQ(command.find("/usr/"), std::string::npos);
            } else {
                // The staged root stands in for the system's.
                for (std::size_t at = command.find(prefix + "/"); at != std::string::npos;
                     at = command.find(prefix + "/", at)) {
                    command.replace(at, prefix.size(), root);
                    at += root.size() + 1;
                }
            }
            const std::string output = folder + "/output";
            std::filesystem::remove(output);
            const Outcome outcome = run_example(command, env, folder, output, server.display());
            const auto found = EXPECTED.find(example.text);
            const Expected expected = found != EXPECTED.end() ? found->second : Expected{};
            seen.insert(example.text);
            const std::string written = read_file(output);
            EXPECT_FALSE(outcome.timed_out);
            EXPECT_EQ(outcome.status, expected.status) << written;
            for (const int status : outcome.left_running) {
                EXPECT_EQ(status, 0) << "a program the example left running: " << written;
            }
            EXPECT_EQ(outcome.windows, expected.windows) << written;
        }
    }
}

TEST(Manuals, EveryExampleRunsAsWritten)
{
    if (KELVO_SANITIZED) {
        GTEST_SKIP() << "the plain build's tests run the manuals' examples";
    }
    if (!has_command("display") || !has_command("cc") || !has_command("pkg-config")) {
        GTEST_SKIP() << "ImageMagick, a C compiler or pkg-config is missing here (scripts/deps installs them)";
    }
    VirtualDisplay server;
    if (server.display() == nullptr) {
        GTEST_SKIP() << "Xvfb is not installed here";
    }
    // The shell's programs left running come to the test once the shell ends.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Installed to a prefix of one's own, whose folders the pages name, and
    // to /usr (staged in a folder, which then stands in for /usr).
    struct Installed {
        std::string name;
        std::string destdir;  // empty: installed in place
        std::string prefix;
    };
    ScratchDirectory scratch;
    std::set<std::string> seen;
    for (const Installed& installed :
         {Installed{"prefix", "", scratch.file("prefix")}, Installed{"/usr", scratch.file("staged"), "/usr"}}) {
        SCOPED_TRACE(installed.name);
        run_examples(installed.destdir,
                     installed.prefix,
                     scratch.file(installed.name == "prefix" ? "in-prefix" : "in-usr"),
                     server,
                     seen);
    }
    for (const auto& [example, expected] : EXPECTED) {
        EXPECT_EQ(seen.count(example), 1u) << "no longer in the manuals: " << example;
    }
}

}  // namespace
