#include "support/process.hpp"

#include "os/signals.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Interruption {
    pid_t child;
    const ProcessOptions& options;
    const std::string* watched;
    bool due = false;
    std::optional<Clock::time_point> limit;
    bool sent = false;
    bool timed_out = false;

    // Milliseconds poll may wait, -1 for no limit; sends the signal when due.
    int step()
    {
        const int until_limit = limit_step();
        const bool watching = !options.interrupt_after.empty() || options.interrupt_when;
        if (sent || (!watching && !options.interrupt_from_start)) {
            return until_limit;
        }
        // Both asked every time: the program may wait for what the
        // question does before it writes what the text waits for.
        const bool reached = !options.interrupt_when || options.interrupt_when(child);
        // An empty interrupt_after is found at position 0 of any string, so with only
        // interrupt_when set the text never holds things up.
        if (!due && reached && watched->find(options.interrupt_after) != std::string::npos) {
            due = true;
        }
        if (!due) {
            // A moment told by the program's state is looked for again
            // soon; one told by its output, when the output comes.
            return options.interrupt_when ? 1 : until_limit;
        }
        if (options.at_moment) {
            options.at_moment();
        } else {
            kill(child, options.interrupt_signal);
        }
        sent = true;
        return until_limit;
    }

    int limit_step()
    {
        if (!limit || timed_out) {
            return -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - Clock::now()).count();
        if (left <= 0) {
            // The whole group: a program run under strace outlives strace.
            kill(-child, SIGKILL);
            timed_out = true;
            return -1;
        }
        return static_cast<int>(std::min<long long>(left, 100));
    }
};

// Reads both pipes as their data comes, since a child blocked on a full pipe that nobody reads
// would never finish. A descriptor of -1 is left out; the others are closed here as they reach
// their end.
void drain(int (&descriptors)[2], std::string* (&sinks)[2], Interruption& interruption)
{
    pollfd polls[2];
    int open_count = 0;
    for (int i = 0; i < 2; ++i) {
        if (descriptors[i] >= 0) {
            polls[open_count++] = {descriptors[i], POLLIN, 0};
        }
    }
    while (open_count > 0) {
        if (poll(polls, static_cast<nfds_t>(open_count), interruption.step()) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < open_count; ++i) {
            if (polls[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = read(polls[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                std::string* sink = polls[i].fd == descriptors[0] ? sinks[0] : sinks[1];
                sink->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(polls[i].fd);
                // The last open entry moves into the freed slot, and --i makes the loop look at
                // that slot again. With two open and the first ending, the second becomes entry 0
                // and is still handled in this round.
                polls[i] = polls[--open_count];
                --i;
            }
        }
    }
}

}  // namespace

bool waits_for_lock(pid_t pid)
{
    // "1: -> FLOCK  ADVISORY  WRITE 1234 fe:00:123 0 EOF" for a waiter.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, access;
        pid_t holder = 0;
        // A held lock has its kind in the second field, where a waiter has the arrow, so its line
        // does not match.
        if (fields >> number >> arrow >> kind >> advisory >> access >> holder && arrow == "->" && holder == pid) {
            return true;
        }
    }
    return false;
}

namespace {

// The state letter of the process pid, as /proc shows it; ' ' where gone.
char state_of(pid_t pid)
{
    // "1234 (kelvo) T ...": the state follows the name's closing bracket.
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat_file, line);
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : ' ';
}

}  // namespace

bool is_stopped(pid_t pid) { return state_of(pid) == 'T'; }

// Turns the forked child into the program and does not come back. Ignored signals and the signal
// mask survive exec, so both are reset first, or the program would inherit the test runner's.
// SIGINT is ignored only after that reset, which would otherwise undo it. Failures leave through
// _exit, so the parent's exit handlers and buffered output are not run twice: 126 for a bad
// working directory, 127 when exec fails.
void become(const std::vector<std::string>& arguments,
            const std::vector<std::pair<std::string, std::string>>& environment, const std::string& working_directory,
            bool interrupt_ignored)
{
    for (int signal_number : ENDING_SIGNALS) {
        std::signal(signal_number, SIG_DFL);
    }
    const sigset_t ending = ending_signal_set();
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    if (interrupt_ignored) {
        std::signal(SIGINT, SIG_IGN);
    }
    for (const auto& [name, value] : environment) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    if (!working_directory.empty() && chdir(working_directory.c_str()) != 0) {
        _exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

ProcessResult run_process(const std::vector<std::string>& arguments, const ProcessOptions& options)
{
    ProcessResult result;
    int out_pipe[2];
    int err_pipe[2] = {-1, -1};
    if (pipe(out_pipe) != 0 || (!options.one_pipe && pipe(err_pipe) != 0)) {
        return result;
    }
    if (options.closed_stdout) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    // In a process group of its own, which the time limit ends whole.
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(options.one_pipe ? out_pipe[1] : err_pipe[1], STDERR_FILENO);
        for (int descriptor : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (descriptor > STDERR_FILENO) {
                close(descriptor);
            }
        }
        become(arguments, options.environment, options.working_directory, options.interrupt_ignored);
    }
    setpgid(child, child);
    close(out_pipe[1]);
    if (err_pipe[1] >= 0) {
        close(err_pipe[1]);
    }
    int descriptors[2] = {out_pipe[0], err_pipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    // With one pipe the error stream's marker arrives with standard output.
    Interruption interruption{child, options, options.one_pipe ? &result.out : &result.err, false, std::nullopt};
    const auto start = Clock::now();
    if (options.interrupt_from_start) {
        interruption.due = true;
    }
    if (options.time_limit.count() > 0) {
        interruption.limit = start + options.time_limit;
    }
    drain(descriptors, sinks, interruption);
    result.interrupted = interruption.sent;
    result.timed_out = interruption.timed_out;
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.max_resident_kb = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool has_command(const std::string& name) { return run_process({"sh", "-c", "command -v " + name}).status == 0; }

namespace {

// arguments run under strace, which injects into the calls of system_call
// (only those on path, where it is given) what injection says.
std::vector<std::string> injected(const std::string& system_call, const std::string& injection, const std::string& path,
                                  const std::vector<std::string>& arguments)
{
    // LeakSanitizer cannot look at a traced process, and fails a sanitized
    // run that ends unkilled: its leak check is left to the runs without
    // strace.
    std::vector<std::string> command = {"strace",
                                        "-f",
                                        "-o",
                                        "/dev/null",
                                        "-E",
                                        "ASAN_OPTIONS=detect_leaks=0",
                                        "-e",
                                        "trace=" + system_call,
                                        "-e",
                                        "inject=" + system_call + ":" + injection};
    if (!path.empty()) {
        command.insert(command.end(), {"-P", path});
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace

std::vector<std::string> signalled_at_call(const std::string& system_call, int invocation, int signal_number,
                                           const std::vector<std::string>& arguments, const std::string& path)
{
    return injected(system_call,
                    std::string("signal=SIG") + sigabbrev_np(signal_number) + ":when=" + std::to_string(invocation),
                    path,
                    arguments);
}

std::vector<std::string> failing_at_call(const std::string& system_call, const std::string& invocations,
                                         const std::string& error_name, const std::string& path,
                                         const std::vector<std::string>& arguments)
{
    return injected(
        system_call, "error=" + error_name + (invocations.empty() ? "" : ":when=" + invocations), path, arguments);
}

std::vector<std::string> stopped_after_call(const std::string& system_call, int invocation, const std::string& log,
                                            const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {"strace",
                                        "-D",
                                        "-f",
                                        "-o",
                                        log,
                                        "-E",
                                        "ASAN_OPTIONS=detect_leaks=0",
                                        "-e",
                                        "trace=" + system_call,
                                        "-e",
                                        "inject=" + system_call + ":signal=SIGSTOP:when=" + std::to_string(invocation)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool stopped_by_strace(pid_t pid, const std::string& log)
{
    // A traced process in its stop shows 't'; strace says why once the
    // stop has begun.
    if (state_of(pid) != 't') {
        return false;
    }
    std::ifstream traced(log);
    const std::string seen((std::istreambuf_iterator<char>(traced)), std::istreambuf_iterator<char>());
    return seen.find("--- stopped by SIGSTOP ---") != std::string::npos;
}

namespace {

// The number of the system call the process pid is inside, as /proc shows
// it; -1 when it is in none, or gone.
long system_call_of(pid_t pid)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
    return number;
}

}  // namespace

// Some architectures have no poll system call and the C library uses ppoll there, hence the two
// numbers.
bool waits_in_poll(pid_t pid)
{
    const long number = system_call_of(pid);
#ifdef SYS_poll
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

bool in_clock_nanosleep(pid_t pid) { return system_call_of(pid) == SYS_clock_nanosleep; }
