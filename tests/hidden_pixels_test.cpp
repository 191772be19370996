// Pixels that cannot land on the screen are not decoded. That must change
// nothing the board sees: the same accesses in the same order, the same
// frame, also where the 16-bit positions wrap back onto the screen.
#include "render/rows.hpp"
#include "support/decode.hpp"
#include "support/texts.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    BmpImage image;
    ViewOptions options;
};

// What the board saw: every access, and the frame it left.
struct Seen {
    std::vector<PortAccess> accesses;
    std::vector<std::uint8_t> frame;
};

Seen decode_seeing(const Case& test, bool skipping)
{
    skip_hidden_pixels = skipping;
    MemoryBoard board;
    decode_onto(board, test.image, test.options);
    skip_hidden_pixels = true;
    const std::uint8_t* frame = frame_bytes(board.state());
    return {board.accesses, std::vector<std::uint8_t>(frame, frame + sizeof board.state().frame)};
}

TEST(HiddenPixels, SkippingThemChangesNothingTheBoardSees)
{
    using O = ViewOptions;
    const std::vector<Case> cases = {
        // 32000 columns centred: the screen shows columns 15680 to 16319.
        {"wide centred", patterned_picture(32000, 2, 1), with(&O::center)},
        // Doubled, 2x is cut to 16 bits: columns 0 to 155 are shown, and
        // those from 32604 wrap back on.
        {"wide centred doubled", patterned_picture(32760, 2, 1), with(&O::center, &O::double_size)},
        {"wide indexed quarter", patterned_picture(4000, 3, 8), with(&O::center, &O::quarter_size)},
        {"wide direct doubled upper", patterned_picture(1365, 3, 24), with(&O::upper, &O::double_size)},
        {"wide packed quarter lower", patterned_picture(8000, 3, 4), with(&O::lower, &O::quarter_size)},
        {"tall centred", patterned_picture(3, 20000, 1), with(&O::center)},
        {"tall doubled", patterned_picture(5, 1200, 24), with(&O::center, &O::double_size)},
        {"tiles", patterned_picture(64, 64, 8), with(&O::tiling)},
        {"wide tiles", patterned_picture(900, 2, 8), with(&O::tiling, &O::double_size)},
        {"top left", patterned_picture(700, 450, 16), ViewOptions{}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const Seen skipping = decode_seeing(test, true);
        const Seen decoding_all = decode_seeing(test, false);
        EXPECT_GT(skipping.accesses.size(), 2 * CLEAR_WORD_WRITES) << "nothing drawn";
        EXPECT_TRUE(skipping.accesses == decoding_all.accesses);
        EXPECT_TRUE(skipping.frame == decoding_all.frame);
    }
}

}  // namespace
