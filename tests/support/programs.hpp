// kelvo and lumarca run as a user runs them, each test on a board of its own.
#pragma once

#include "support/files.hpp"
#include "support/process.hpp"

#include "sim/state_file.hpp"

#include <memory>
#include <string>
#include <vector>

extern const std::string KELVO;
extern const std::string LUMARCA;
extern const std::string SAMPLES;

// The board in directory's state file, the directory as working directory.
ProcessOptions on_board(const ScratchDirectory& directory);

ProcessResult run_kelvo(const ScratchDirectory& directory, const std::vector<std::string>& arguments,
                        bool one_pipe = false);
ProcessResult run_lumarca(const ScratchDirectory& directory, const std::vector<std::string>& arguments);

// A copy of the board in a state file, or null when it is not one.
std::unique_ptr<BoardState> load_board(const std::string& path);

// Fails, naming the first difference, unless two boards are the same byte
// for byte.
void expect_same_board(const BoardState& actual, const BoardState& expected);

// The board at path held by this test, as another drawing run holds it,
// marked in its mode and first pixel, until the end of its scope.
class HeldBoard {
public:
    explicit HeldBoard(const std::string& path);
    ~HeldBoard();
    HeldBoard(const HeldBoard&) = delete;
    HeldBoard& operator=(const HeldBoard&) = delete;
    // Whether the board is byte for byte as when it was taken.
    bool untouched() const;
    void release() { board_ = BoardFile{}; }

private:
    BoardFile board_;
    std::unique_ptr<BoardState> before_;
};
