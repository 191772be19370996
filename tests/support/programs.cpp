#include "support/programs.hpp"

#include "sim/board_state.hpp"
#include "sim/journal.hpp"

#include <cstring>
#include <gtest/gtest.h>

const std::string KELVO = KELVO_BINARY;
const std::string LUMARCA = LUMARCA_BINARY;
const std::string SAMPLES = SAMPLES_DIRECTORY;

ProcessOptions on_board(const ScratchDirectory& directory)
{
    ProcessOptions options;
    options.environment = {{"LUMARCA_BOARD", directory.board()}};
    options.working_directory = directory.path();
    return options;
}

namespace {

ProcessResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const ProcessOptions& options)
{
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_process(command, options);
}

}  // namespace

ProcessResult run_kelvo(const ScratchDirectory& directory, const std::vector<std::string>& arguments, bool one_pipe)
{
    ProcessOptions options = on_board(directory);
    options.one_pipe = one_pipe;
    return run_program(KELVO, arguments, options);
}

ProcessResult run_lumarca(const ScratchDirectory& directory, const std::vector<std::string>& arguments)
{
    return run_program(LUMARCA, arguments, on_board(directory));
}

std::unique_ptr<BoardState> load_board(const std::string& path)
{
    const std::string bytes = read_file(path);
    if (bytes.size() != sizeof(BoardState)) {
        return nullptr;
    }
    auto state = std::make_unique<BoardState>();
    std::memcpy(state.get(), bytes.data(), sizeof(BoardState));
    // As every program that opens it finds it: a sequence cut short settled.
    settle_board(*state);
    return state;
}

HeldBoard::HeldBoard(const std::string& path)
{
    BoardPlace place{};
    EXPECT_TRUE(named_board_place(path.c_str(), place));
    EXPECT_EQ(open_board_file(place, {.use = BoardUse::draw}, board_), BoardResult::done) << board_refusal();
    board_.state()->mode = 7;
    board_.state()->frame[0][0][0] = intensity_of(99);
    before_ = std::make_unique<BoardState>(*board_.state());
}

HeldBoard::~HeldBoard() { board_ = BoardFile{}; }

bool HeldBoard::untouched() const { return std::memcmp(board_.state(), before_.get(), BOARD_SHOWN_SIZE) == 0; }

void expect_same_board(const BoardState& actual, const BoardState& expected)
{
    EXPECT_EQ(actual.mode, expected.mode);
    EXPECT_EQ(actual.text_display_on, expected.text_display_on);
    EXPECT_EQ(actual.byte_writes, expected.byte_writes);
    EXPECT_EQ(actual.word_writes, expected.word_writes);
    EXPECT_EQ(actual.byte_reads, expected.byte_reads);
    EXPECT_EQ(actual.selected_x, expected.selected_x);
    EXPECT_EQ(actual.selected_y, expected.selected_y);
    for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        for (int x = 0; x < BOARD_FRAME_WIDTH; ++x) {
            const std::uint8_t* pixel = frame_bytes(actual) + (y * BOARD_FRAME_WIDTH + x) * 3;
            const std::uint8_t* wanted = frame_bytes(expected) + (y * BOARD_FRAME_WIDTH + x) * 3;
            if (std::memcmp(pixel, wanted, 3) != 0) {
                ADD_FAILURE() << "pixel " << x << ", " << y << " is " << int(pixel[0]) << " " << int(pixel[1]) << " "
                              << int(pixel[2]) << ", not " << int(wanted[0]) << " " << int(wanted[1]) << " "
                              << int(wanted[2]);
                return;
            }
        }
    }
    EXPECT_EQ(std::memcmp(&actual, &expected, BOARD_SHOWN_SIZE), 0) << "the boards differ outside the frame";
}
