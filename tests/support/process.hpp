// Runs a program as a user would and keeps everything it wrote.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct ProcessResult {
    std::string out;  // standard output, or both streams with one_pipe
    std::string err;
    int status = -1;           // exit status, or 128 + signal
    bool interrupted = false;  // the interrupt was sent while the program still ran
    bool timed_out = false;    // killed at the time limit
    long max_resident_kb = 0;  // the program's peak resident memory
};

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
    bool one_pipe = false;                                         // standard output and the error stream into one pipe
    bool closed_stdout = false;                                    // standard output is a pipe whose reader has gone
    std::string working_directory;
    // Sends interrupt_signal once the error stream holds interrupt_after
    // and interrupt_when (asked again and again, with the program's pid)
    // says the program has reached the moment; or from the start, with
    // interrupt_from_start.
    std::string interrupt_after;
    std::function<bool(pid_t)> interrupt_when;
    bool interrupt_from_start = false;
    int interrupt_signal = SIGINT;
    // Done at that moment in place of sending the signal, while the
    // program goes on: what the test does to its world then.
    std::function<void()> at_moment;
    // The program starts with SIGINT ignored, as a background job of a
    // non-interactive shell does; otherwise every ending signal starts at
    // its default, whatever the test runner was given.
    bool interrupt_ignored = false;
    // A program still running after this long is killed (status 128 + 9),
    // with every process it started; 0 for no limit. A bound on failure
    // only: no test waits on it.
    std::chrono::milliseconds time_limit{0};
};

// Whether the process pid is waiting for an flock another holds, as
// /proc/locks shows its waiters.
bool waits_for_lock(pid_t pid);
// Whether the process pid is stopped by a signal.
bool is_stopped(pid_t pid);

ProcessResult run_process(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// Whether a command of that name is on PATH.
bool has_command(const std::string& name);

// The calls that change a file's contents, its size, its name or its lock,
// as strace names them: the moments a writer of the board may be ended at.
constexpr const char* FILE_CHANGING_CALLS[] = {"write",
                                               "pwrite64",
                                               "ftruncate",
                                               "fallocate",
                                               "fsync",
                                               "fdatasync",
                                               "flock",
                                               "rename,renameat,renameat2",
                                               "unlink,unlinkat"};

// arguments run under strace, which sends signal_number to the program as
// its invocation-th call of system_call (the first is 1) begins: an exact
// moment among what the program asks of the system, however busy the
// machine. strace then ends as the program did. With a path, only the
// calls that name it, or a descriptor open on it, are counted.
std::vector<std::string> signalled_at_call(const std::string& system_call, int invocation, int signal_number,
                                           const std::vector<std::string>& arguments, const std::string& path = "");

// arguments run under strace, which makes the calls of system_call that
// name path, or a descriptor open on it, fail with error_name (EIO)
// without making them: at the calls that invocations says, in strace's
// form ("2" the second, "2+" the second and every one after it), or at
// every one where it is empty.
std::vector<std::string> failing_at_call(const std::string& system_call, const std::string& invocations,
                                         const std::string& error_name, const std::string& path,
                                         const std::vector<std::string>& arguments);

// arguments under strace, stopped by SIGSTOP as its invocation-th call of
// system_call returns: the moment just after it, held until SIGCONT. The
// program keeps the pid the runner gave it (strace runs beside it, not
// as its parent); what strace sees goes to log.
std::vector<std::string> stopped_after_call(const std::string& system_call, int invocation, const std::string& log,
                                            const std::vector<std::string>& arguments);
// Whether the program pid, run by stopped_after_call with log, is stopped
// there.
bool stopped_by_strace(pid_t pid, const std::string& log);

// Whether the process pid waits in poll(2) (or ppoll), as /proc shows the
// system call it is inside.
bool waits_in_poll(pid_t pid);
// Whether /proc shows it inside clock_nanosleep(2), as a paced board is
// while it keeps its pace.
bool in_clock_nanosleep(pid_t pid);

// In a forked child: sets the environment and the working directory (when
// not empty), then runs arguments, found on PATH when not a path.
// The ending signals start at their default and unblocked, or SIGINT
// ignored with interrupt_ignored.
[[noreturn]] void become(const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         const std::string& working_directory, bool interrupt_ignored = false);
