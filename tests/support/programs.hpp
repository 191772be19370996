// kelvo and lumarca run as a user runs them, each test on a board of its own.
#pragma once

#include "support/files.hpp"
#include "support/process.hpp"

#include <memory>
#include <string>
#include <vector>

extern const std::string KELVO;
extern const std::string LUMARCA;
extern const std::string SAMPLES;

struct BoardState;

// The board in directory's state file, the directory as working directory.
ProcessOptions on_board(const ScratchDirectory& directory);

ProcessResult run_kelvo(const ScratchDirectory& directory, const std::vector<std::string>& arguments,
                        bool one_pipe = false);
ProcessResult run_lumarca(const ScratchDirectory& directory, const std::vector<std::string>& arguments);

// A copy of the board in a state file, or null when it is not one.
std::unique_ptr<BoardState> load_board(const std::string& path);
