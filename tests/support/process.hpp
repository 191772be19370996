// Runs a program as a user would and keeps everything it wrote.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    std::string out;  // standard output, or both streams with one_pipe
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
    bool one_pipe = false;       // standard output and the error stream into one pipe
    bool closed_stdout = false;  // standard output is a pipe whose reader has gone
    std::string working_directory;
};

ProcessResult run_process(const std::vector<std::string>& arguments, const ProcessOptions& options = {});
