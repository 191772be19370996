// kelvo reaches its board through port accesses bound when it is linked,
// to a device of its own; the in-process tests reach theirs through
// PortIo. Both must leave a board alike to the last byte: the frame, the
// selection, the registers, the mode, the host's displays and every count.
#include "support/decode.hpp"
#include "support/programs.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    std::vector<std::string> flags;  // kelvo's, before the file's name
    ViewOptions options;             // the same, for the run in process
    BmpImage image;
};

TEST(PortBinding, KelvoLeavesTheBoardAsTheRunThroughPortIoDoes)
{
    using O = ViewOptions;
    ViewOptions half_bright;
    half_bright.brightness = 50;
    const std::vector<Case> cases = {
        {"24 bits", {}, ViewOptions{}, patterned_picture(50, 40, 24)},
        {"16 bits", {}, ViewOptions{}, patterned_picture(33, 7, 16)},
        {"32 bits centred", {"-c"}, with(&O::center), patterned_picture(21, 9, 32)},
        {"8 bits, half bright", {"-h"}, half_bright, patterned_picture(30, 12, 8)},
        {"4 bits lower", {"-l"}, with(&O::lower), patterned_picture(19, 5, 4)},
        {"1 bit upper", {"-u"}, with(&O::upper), patterned_picture(45, 6, 1)},
        // The blends read every channel before they write it.
        {"tiles", {"-t"}, with(&O::tiling), patterned_picture(48, 40, 8)},
        {"doubled tiles", {"-t", "-b"}, with(&O::tiling, &O::double_size), patterned_picture(70, 50, 24)},
        // Too many tiles for one sequence a row: drawn in parts.
        {"tiles in parts", {"-t"}, with(&O::tiling), patterned_picture(20, 2, 8)},
        {"doubled", {"-b"}, with(&O::double_size), patterned_picture(25, 20, 24)},
        {"quarter size", {"-s"}, with(&O::quarter_size), patterned_picture(41, 30, 24)},
        // Past the right and bottom edges, and doubled positions that wrap
        // back onto the screen.
        {"larger than the screen", {}, ViewOptions{}, patterned_picture(700, 450, 24)},
        {"wide, centred and doubled", {"-c", "-b"}, with(&O::center, &O::double_size), patterned_picture(32760, 2, 1)},
        {"frame kept", {"-z"}, with(&O::keep_frame), patterned_picture(10, 10, 24)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const ScratchDirectory directory;
        directory.write("picture.bmp", encode_bmp(test.image));
        std::vector<std::string> arguments = test.flags;
        arguments.push_back("picture.bmp");
        const ProcessResult run = run_kelvo(directory, arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto kelvo_board = load_board(directory.board());
        ASSERT_NE(kelvo_board, nullptr);

        MemoryBoard board;
        board.recording = false;
        decode_onto(board, test.image, test.options);
        expect_same_board(*kelvo_board, board.state());
    }
}

}  // namespace
