// The board state file in process: making, checking, holding and reading it.
#include "os/whole_io.hpp"
#include "sim/state_file.hpp"
#include "support/files.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

BoardPlace place_at(const std::string& path, bool shared_directory = false)
{
    BoardPlace place{};
    EXPECT_TRUE(named_board_place(path.c_str(), place));
    place.shared_directory = shared_directory;
    return place;
}

constexpr BoardOpening DRAW{.use = BoardUse::draw};
constexpr BoardOpening LOOK{.use = BoardUse::look};
constexpr BoardOpening RESET{.use = BoardUse::reset};

std::vector<std::uint8_t> powered_on_bytes()
{
    std::vector<std::uint8_t> bytes(BOARD_STATE_SIZE);
    power_on(*reinterpret_cast<BoardState*>(bytes.data()));
    return bytes;
}

TEST(StateFile, AMissingFileIsCreatedPoweredOnForItsOwnerAndKeepsWhatIsDrawn)
{
    ScratchDirectory directory;
    BoardFile board;
    ASSERT_EQ(open_board_file(place_at(directory.board()), DRAW, board), BoardResult::done) << board_refusal();
    EXPECT_EQ(board.state()->mode, 0);
    EXPECT_EQ(board.state()->text_display_on, 1);
    EXPECT_EQ(value_of(board.state()->frame[123][456][1]), 0);
    board.state()->frame[123][456][1] = intensity_of(42);
    board.state()->mode = 1;
    board = BoardFile{};
    struct stat status {};
    ASSERT_EQ(stat(directory.board().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_blocks * 512, static_cast<long>((BOARD_STATE_SIZE + 4095) / 4096 * 4096))
        << "the board's disk blocks are not all taken";

    BoardFile again;
    ASSERT_EQ(open_board_file(place_at(directory.board()), LOOK, again), BoardResult::done) << board_refusal();
    EXPECT_EQ(again.state(), nullptr);
    auto copy = std::make_unique<BoardState>();
    ASSERT_TRUE(read_board_state(again.descriptor(), *copy));
    EXPECT_EQ(value_of(copy->frame[123][456][1]), 42);
    EXPECT_EQ(copy->mode, 1);
    again = BoardFile{};
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
}

TEST(StateFile, ForeignFilesAreRefusedAndLeftAsTheyWere)
{
    ScratchDirectory directory;
    const std::vector<std::uint8_t> good = powered_on_bytes();
    std::vector<std::uint8_t> other_magic = good;
    other_magic[0] = 'X';
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    const std::vector<std::vector<std::uint8_t>> foreign = {
        {}, {'h', 'o', 's', 't', '\n'}, other_magic, longer, std::vector<std::uint8_t>(good.begin(), good.end() - 1)};
    for (const auto& bytes : foreign) {
        SCOPED_TRACE(bytes.size());
        const std::string path = directory.write("foreign", bytes);
        for (const BoardOpening& opening : {DRAW, LOOK, RESET}) {
            BoardFile board;
            EXPECT_EQ(open_board_file(place_at(path), opening, board), BoardResult::refused);
            EXPECT_EQ(std::string(board_refusal()).rfind(path + ": not a board state file", 0), 0u) << board_refusal();
            EXPECT_EQ(board.descriptor(), -1);
        }
        EXPECT_EQ(read_file(path), std::string(bytes.begin(), bytes.end()));
    }
    BoardFile board;
    EXPECT_EQ(open_board_file(place_at("/nonexistent-dir/x.board"), DRAW, board), BoardResult::refused);
    EXPECT_STREQ(board_refusal(),
                 "/nonexistent-dir/x.board: cannot create board state file: No such file or directory");
    EXPECT_EQ(
        open_board_file(place_at("/nonexistent-dir/x.board"), {.use = BoardUse::look, .create_missing = false}, board),
        BoardResult::refused);
    EXPECT_STREQ(board_refusal(), "/nonexistent-dir/x.board: no board here: its folder is missing");
    EXPECT_EQ(
        open_board_file(place_at(directory.file("missing")), {.use = BoardUse::look, .create_missing = false}, board),
        BoardResult::refused);
    EXPECT_EQ(board_refusal(),
              directory.file("missing") + ": no board here yet; draw on it with kelvo, or make one with lumarca reset");
    EXPECT_FALSE(std::filesystem::exists(directory.file("missing")));
}

// A board of an older or a newer layout: the same magic, another version,
// and a size of its own or this one's.
TEST(StateFile, ABoardOfAnotherLayoutIsRefusedWithWhatMakesANewOneAndOnlyAResetReplacesIt)
{
    ScratchDirectory directory;
    const std::vector<std::uint8_t> good = powered_on_bytes();
    std::vector<std::uint8_t> newer = good;
    newer[8] = static_cast<std::uint8_t>(BOARD_STATE_VERSION + 1);
    std::vector<std::uint8_t> older(good.begin(), good.begin() + 4096);
    older[8] = static_cast<std::uint8_t>(BOARD_STATE_VERSION - 1);
    const std::uint32_t older_size = 4096;
    std::memcpy(older.data() + offsetof(BoardState, size), &older_size, sizeof older_size);
    for (const auto& bytes : {newer, older}) {
        SCOPED_TRACE(bytes.size());
        const std::string path = directory.write("other.board", bytes);
        for (const BoardOpening& opening : {DRAW, LOOK}) {
            BoardFile board;
            EXPECT_EQ(open_board_file(place_at(path), opening, board), BoardResult::refused);
            EXPECT_EQ(board_refusal(),
                      path + ": a board made by another version of kelvo or lumarca; lumarca reset makes a new one");
            EXPECT_EQ(board.descriptor(), -1);
        }
        EXPECT_EQ(read_file(path), std::string(bytes.begin(), bytes.end()));

        BoardFile board;
        ASSERT_EQ(open_board_file(place_at(path), RESET, board), BoardResult::done) << board_refusal();
        ASSERT_EQ(replace_board_state(board, path.c_str(), *reinterpret_cast<const BoardState*>(good.data())),
                  BoardResult::done)
            << board_refusal();
        board = BoardFile{};
        EXPECT_EQ(read_file(path), std::string(good.begin(), good.end()));
    }
}

// A FIFO would hold an open for reading until a writer came; none of these
// may block or be written.
TEST(StateFile, WhatIsNotARegularFileIsRefusedAtOnce)
{
    ScratchDirectory directory;
    ASSERT_EQ(mkfifo(directory.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(directory.file("folder"));
    for (const std::string& path : {directory.file("fifo"), directory.file("folder"), std::string("/dev/null")}) {
        for (const BoardOpening& opening : {DRAW, LOOK, RESET}) {
            SCOPED_TRACE(path);
            BoardFile board;
            EXPECT_EQ(open_board_file(place_at(path), opening, board), BoardResult::refused);
            EXPECT_EQ(board_refusal(), path + ": not a board state file (not a regular file)");
        }
    }
}

TEST(StateFile, ABoardHeldByAnotherIsBusyToWhoeverWillNotWait)
{
    ScratchDirectory directory;
    BoardFile held;
    ASSERT_EQ(open_board_file(place_at(directory.board()), DRAW, held), BoardResult::done) << board_refusal();
    BoardFile second;
    EXPECT_EQ(open_board_file(place_at(directory.board()), {.use = BoardUse::draw, .wait_turn = false}, second),
              BoardResult::busy);
    EXPECT_EQ(second.descriptor(), -1);
    // Looking takes no turn.
    EXPECT_EQ(open_board_file(place_at(directory.board()), LOOK, second), BoardResult::done);
    second = BoardFile{};
    held = BoardFile{};
    EXPECT_EQ(open_board_file(place_at(directory.board()), {.use = BoardUse::draw, .wait_turn = false}, second),
              BoardResult::done);
    second = BoardFile{};
}

TEST(StateFile, ReadingAndReplacingTheWholeState)
{
    ScratchDirectory directory;
    BoardFile board;
    ASSERT_EQ(open_board_file(place_at(directory.board()), RESET, board), BoardResult::done) << board_refusal();
    ASSERT_EQ(fchmod(board.descriptor(), 0640), 0);
    auto state = std::make_unique<BoardState>();
    power_on(*state);
    state->frame[399][639][2] = intensity_of(9);
    ASSERT_EQ(replace_board_state(board, directory.board().c_str(), *state), BoardResult::done) << board_refusal();
    board = BoardFile{};
    // The new board, with the old one's permissions, and nothing else made.
    ASSERT_EQ(open_board_file(place_at(directory.board()), LOOK, board), BoardResult::done) << board_refusal();
    auto copy = std::make_unique<BoardState>();
    ASSERT_TRUE(read_board_state(board.descriptor(), *copy));
    EXPECT_EQ(std::memcmp(copy.get(), state.get(), BOARD_SHOWN_SIZE), 0);
    struct stat status {};
    ASSERT_EQ(stat(directory.board().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
    // Cut short: no whole board to read, and no fault for trying, nor an
    // error of the system's. A read that meets the end says so apart.
    ASSERT_EQ(truncate(directory.board().c_str(), 1000), 0);
    errno = ENOENT;
    EXPECT_FALSE(read_board_state(board.descriptor(), *copy));
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(pread_all_or_end(board.descriptor(), copy.get(), 1001, 0));
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(pread_all(board.descriptor(), copy.get(), 1001, 0));
    EXPECT_EQ(errno, EIO);
    board = BoardFile{};
}

TEST(StateFile, ABoardNamedThroughALinkIsReplacedWhereTheLinkLeads)
{
    ScratchDirectory directory;
    const std::string real = directory.file("real.board");
    BoardFile board;
    ASSERT_EQ(open_board_file(place_at(real), DRAW, board), BoardResult::done) << board_refusal();
    board = BoardFile{};
    ASSERT_EQ(symlink("real.board", directory.board().c_str()), 0);
    ASSERT_EQ(open_board_file(place_at(directory.board()), RESET, board), BoardResult::done) << board_refusal();
    auto state = std::make_unique<BoardState>();
    power_on(*state);
    state->mode = 5;
    ASSERT_EQ(replace_board_state(board, directory.board().c_str(), *state), BoardResult::done) << board_refusal();
    board = BoardFile{};
    EXPECT_TRUE(std::filesystem::is_symlink(directory.board()));
    ASSERT_EQ(open_board_file(place_at(real), LOOK, board), BoardResult::done) << board_refusal();
    auto copy = std::make_unique<BoardState>();
    ASSERT_TRUE(read_board_state(board.descriptor(), *copy));
    EXPECT_EQ(copy->mode, 5);
    board = BoardFile{};
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 2);
}

TEST(StateFile, DefaultPlaceFollowsTheEnvironment)
{
    BoardPlace place{};
    setenv("LUMARCA_BOARD", "/x/named.board", 1);
    ASSERT_TRUE(default_board_place(place));
    EXPECT_STREQ(place.path, "/x/named.board");
    EXPECT_FALSE(place.shared_directory);
    unsetenv("LUMARCA_BOARD");
    setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    ASSERT_TRUE(default_board_place(place));
    EXPECT_STREQ(place.path, "/run/user/7/lumarca.board");
    EXPECT_FALSE(place.shared_directory);
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", "/var/tmp", 1);
    ASSERT_TRUE(default_board_place(place));
    EXPECT_EQ(std::string(place.path), "/var/tmp/lumarca-" + std::to_string(geteuid()) + "/lumarca.board");
    EXPECT_TRUE(place.shared_directory);
    unsetenv("TMPDIR");
    ASSERT_TRUE(default_board_place(place));
    EXPECT_EQ(std::string(place.path), "/tmp/lumarca-" + std::to_string(geteuid()) + "/lumarca.board");
    // Relative folders are ignored, as the XDG rules ask.
    setenv("XDG_RUNTIME_DIR", "run/user/7", 1);
    setenv("TMPDIR", "tmp", 1);
    ASSERT_TRUE(default_board_place(place));
    EXPECT_EQ(std::string(place.path), "/tmp/lumarca-" + std::to_string(geteuid()) + "/lumarca.board");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    setenv("LUMARCA_BOARD", std::string(5000, 'x').c_str(), 1);
    EXPECT_FALSE(default_board_place(place));
    unsetenv("LUMARCA_BOARD");
}

TEST(StateFile, TheSharedFolderIsMadePrivate)
{
    ScratchDirectory directory;
    const std::string folder = directory.file("lumarca-1");
    BoardFile board;
    ASSERT_EQ(open_board_file(place_at(folder + "/lumarca.board", true), DRAW, board), BoardResult::done)
        << board_refusal();
    board = BoardFile{};
    struct stat status {};
    ASSERT_EQ(lstat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// What another user could have planted in the shared temporary folder.
TEST(StateFile, ASharedFolderOrBoardOthersMayWriteIsRefused)
{
    const std::string advice = "set LUMARCA_BOARD to a file of your own, or XDG_RUNTIME_DIR to your runtime directory";
    struct Planted {
        const char* what;
        std::function<bool(const std::string& folder, const std::string& board)> plant;
        std::string refused;  // "folder", "open folder" (the user's, open to others) or "board"
    };
    const std::vector<Planted> cases = {
        {"a folder anyone may write in",
         [](const std::string& folder, const std::string&) { return chmod(folder.c_str(), 01777) == 0; },
         "open folder"},
        {"a folder of the group",
         [](const std::string& folder, const std::string&) { return chmod(folder.c_str(), 0770) == 0; },
         "open folder"},
        {"a folder others may look into",
         [](const std::string& folder, const std::string&) { return chmod(folder.c_str(), 0755) == 0; },
         "open folder"},
        {"a folder that is a link",
         [](const std::string& folder, const std::string&) {
             std::filesystem::rename(folder, folder + "-real");
             return symlink((folder + "-real").c_str(), folder.c_str()) == 0;
         },
         "folder"},
        {"a folder of another user",
         [](const std::string& folder, const std::string&) {
             return geteuid() == 0 && chown(folder.c_str(), 65534, 65534) == 0;
         },
         "folder"},
        {"a board anyone may write",
         [](const std::string&, const std::string& board) { return chmod(board.c_str(), 0666) == 0; },
         "board"},
        {"a board of another user",
         [](const std::string&, const std::string& board) {
             return geteuid() == 0 && chown(board.c_str(), 65534, 65534) == 0;
         },
         "board"},
    };
    for (const Planted& planted : cases) {
        SCOPED_TRACE(planted.what);
        ScratchDirectory directory;
        const std::string folder = directory.file("lumarca-1");
        const std::string path = folder + "/lumarca.board";
        BoardFile board;
        ASSERT_EQ(open_board_file(place_at(path, true), DRAW, board), BoardResult::done) << board_refusal();
        board = BoardFile{};
        if (!planted.plant(folder, path)) {
            continue;  // another user's files need root to make
        }
        const std::string before = read_file(path);
        for (const BoardOpening& opening : {DRAW, LOOK, RESET}) {
            EXPECT_EQ(open_board_file(place_at(path, true), opening, board), BoardResult::refused);
            const std::string expected =
                planted.refused == "folder" ? folder + ": not a folder of yours that only you may write in; " + advice
                : planted.refused == "open folder"
                    ? folder + ": others may use this folder of yours; make it yours alone with: chmod 700 " + folder
                    : path + ": not a board of yours that only you may write; " + advice;
            EXPECT_EQ(board_refusal(), expected);
        }
        EXPECT_EQ(read_file(path), before);
        // Named on purpose, the same file is the user's choice.
        EXPECT_EQ(open_board_file(place_at(path), LOOK, board), BoardResult::done) << board_refusal();
        board = BoardFile{};
    }
}

// Under any umask the fallback folder and the board are made for their
// owner alone, and usable.
TEST(StateFile, TheFallbackFolderIsMadePrivateWhateverTheUmask)
{
    ScratchDirectory directory;
    const std::string folder = directory.file("lumarca-1");
    const std::string path = folder + "/lumarca.board";
    const mode_t mask = umask(0777);
    BoardFile board;
    const BoardResult opened = open_board_file(place_at(path, true), DRAW, board);
    umask(mask);
    ASSERT_EQ(opened, BoardResult::done) << board_refusal();
    board = BoardFile{};
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// XDG_RUNTIME_DIR is used only when it is a folder of the user's that
// nobody else may use at all.
TEST(StateFile, ARuntimeFolderOthersMayUseIsRefused)
{
    ScratchDirectory directory;
    const std::string runtime = directory.file("run");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("LUMARCA_BOARD");
    BoardPlace place{};
    ASSERT_TRUE(default_board_place(place));
    const std::string refusal = runtime +
                                ": XDG_RUNTIME_DIR is not a folder of yours that only you may use; set it to your "
                                "runtime directory, or LUMARCA_BOARD to a file of your own";
    struct Case {
        mode_t mode;
        bool refused;
    };
    for (const Case& test : {Case{0700, false}, Case{0750, true}, Case{0701, true}, Case{01777, true}}) {
        SCOPED_TRACE(test.mode);
        ASSERT_EQ(chmod(runtime.c_str(), test.mode), 0);
        BoardFile board;
        const BoardResult opened = open_board_file(place, DRAW, board);
        board = BoardFile{};
        EXPECT_EQ(opened, test.refused ? BoardResult::refused : BoardResult::done) << board_refusal();
        if (test.refused) {
            EXPECT_EQ(board_refusal(), refusal);
        }
    }
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
