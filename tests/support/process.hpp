// Runs a program as a user would and keeps everything it wrote.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    std::string out;  // standard output, or both streams with one_pipe
    std::string err;
    int status = -1;  // exit status, or 128 + signal
    bool interrupted = false;  // SIGINT was sent while the program still ran
    long max_resident_kb = 0;  // the program's peak resident memory
};

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
    bool one_pipe = false;       // standard output and the error stream into one pipe
    bool closed_stdout = false;  // standard output is a pipe whose reader has gone
    std::string working_directory;
    // Sends SIGINT once the error stream holds interrupt_after, after
    // interrupt_delay more.
    std::string interrupt_after;
    std::chrono::microseconds interrupt_delay{0};
};

ProcessResult run_process(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// In a forked child: sets the environment and the working directory (when
// not empty), then runs arguments, found on PATH when not a path.
[[noreturn]] void become(const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         const std::string& working_directory);
