// What a live view reads of the board: every change, even one that leaves
// the counters where they were, and the board that takes the path's place.
#include "sim/state_file.hpp"
#include "support/files.hpp"
#include "support/programs.hpp"
#include "tools/bmp_writer.hpp"
#include "tools/board_watch.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> plain_picture(std::uint8_t value)
{
    BmpImage image{.width = 8, .height = 8};
    image.rows.assign(8, std::vector<std::uint8_t>(24, value));
    return encode_bmp(image);
}

std::unique_ptr<BoardWatch> watch_board(const std::string& path, BoardPlace& place)
{
    EXPECT_TRUE(named_board_place(path.c_str(), place));
    BoardFile board;
    EXPECT_EQ(open_board_file(place, {.use = BoardUse::look, .create_missing = false}, board), BoardResult::done)
        << board_refusal();
    return std::make_unique<BoardWatch>(place, std::move(board));
}

bool shows_board_at(const BoardWatch& watch, const std::string& path)
{
    const auto board = load_board(path);
    return board != nullptr && std::memcmp(&watch.state(), board.get(), BOARD_SHOWN_SIZE) == 0;
}

TEST(BoardWatch, AResetAndAPictureOfTheSameSizeAreSeenAtTheNextRead)
{
    ScratchDirectory directory;
    directory.write("a.bmp", plain_picture(40));
    directory.write("b.bmp", plain_picture(90));
    ASSERT_EQ(run_kelvo(directory, {"a.bmp"}).status, 0);
    BoardPlace place{};
    const auto watch = watch_board(directory.board(), place);
    ASSERT_TRUE(shows_board_at(*watch, directory.board()));
    // The reset puts the counters back, and the same-sized picture brings
    // them to where they were: only the frame tells the two apart.
    ASSERT_EQ(run_lumarca(directory, {"reset"}).status, 0);
    ASSERT_EQ(run_kelvo(directory, {"b.bmp"}).status, 0);
    EXPECT_TRUE(watch->refresh());
    EXPECT_TRUE(shows_board_at(*watch, directory.board()));
    EXPECT_FALSE(watch->refresh()) << "nothing changed since";
}

TEST(BoardWatch, ABoardRemovedAndMadeAgainIsFollowed)
{
    ScratchDirectory directory;
    directory.write("a.bmp", plain_picture(40));
    ASSERT_EQ(run_kelvo(directory, {"a.bmp"}).status, 0);
    BoardPlace place{};
    const auto watch = watch_board(directory.board(), place);
    ASSERT_EQ(unlink(directory.board().c_str()), 0);
    EXPECT_TRUE(watch->refresh());
    EXPECT_FALSE(watch->present());
    // The new board may be given the old one's inode number.
    ASSERT_EQ(run_kelvo(directory, {"-z", "a.bmp"}).status, 0);
    EXPECT_TRUE(watch->refresh());
    EXPECT_TRUE(watch->present());
    EXPECT_TRUE(shows_board_at(*watch, directory.board()));
}

}  // namespace
