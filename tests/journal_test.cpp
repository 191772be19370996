// A board sequence is on the board whole or not at all: cut short at any
// point, readers see the board as it was before it (or, for an access on
// its own, after it), and the next program that draws finds it settled so.
#include "sim/device.hpp"
#include "sim/journal.hpp"
#include "sim/state_file.hpp"
#include "support/files.hpp"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iomanip>
#include <memory>
#include <sstream>

namespace {

std::unique_ptr<BoardState> powered_on_board()
{
    auto state = std::make_unique<BoardState>();
    power_on(*state);
    return state;
}

// A board with every row of its own colour, and counts and a selection of
// its own.
std::unique_ptr<BoardState> drawn_board()
{
    auto state = powered_on_board();
    for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        std::memset(state->frame[y], 1 + y % 200, sizeof state->frame[y]);
    }
    state->byte_writes = 1000;
    state->word_writes = 2000;
    state->selected_y = 7;
    return state;
}

void write_board(const std::string& path, const BoardState& state)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&state);
    ScratchDirectory::write_file(path, std::vector<std::uint8_t>(bytes, bytes + sizeof state));
}

std::unique_ptr<BoardState> read_as_reader(const std::string& path)
{
    BoardPlace place{};
    BoardFile board;
    EXPECT_TRUE(named_board_place(path.c_str(), place));
    EXPECT_EQ(open_board_file(place, {.use = BoardUse::look, .create_missing = false}, board), BoardResult::done)
        << board_refusal();
    auto copy = std::make_unique<BoardState>();
    EXPECT_TRUE(read_board_state(board.descriptor(), *copy));
    return copy;
}

bool same_shown(const BoardState& a, const BoardState& b) { return std::memcmp(&a, &b, BOARD_SHOWN_SIZE) == 0; }

// Sequences of many accesses cut short at each of their steps: a row
// saved and half rewritten, the header changed, a second row, the end.
struct CutSequence {
    const char* name;
    int steps;  // of the writer's, below, made before it is cut short
    bool whole;
};

void run_sequence_writer(BoardState& board, int steps)
{
    SavedRows saved{};
    const std::function<void()> writer_steps[] = {
        [&] { saved = begin_journaled_sequence(board); },
        [&] { save_row(board, saved, 10); },
        [&] { std::memset(board.frame[10], 0xEE, sizeof board.frame[10] / 2); },
        [&] {
            board.word_writes += 3;
            board.selected_y = 399;
        },
        [&] { save_row(board, saved, 399); },
        [&] { std::memset(board.frame[399], 0xDD, sizeof board.frame[399]); },
        [&] { std::memset(board.frame[10], 0xEE, sizeof board.frame[10]); },
        [&] { end_journaled_sequence(board); },
    };
    for (int step = 0; step < steps; ++step) {
        writer_steps[step]();
    }
}

TEST(Journal, ASequenceCutShortIsReadAndSettledAsTheBoardBeforeIt)
{
    const auto before = drawn_board();
    auto after = std::make_unique<BoardState>(*before);
    run_sequence_writer(*after, 8);
    ASSERT_FALSE(same_shown(*after, *before));
    const CutSequence cuts[] = {
        {"begun", 1, false},
        {"a row saved", 2, false},
        {"half a row", 3, false},
        {"the header changed", 4, false},
        {"a second row saved", 5, false},
        {"a second row", 6, false},
        {"both rows", 7, false},
        {"ended", 8, true},
    };
    for (const CutSequence& cut : cuts) {
        SCOPED_TRACE(cut.name);
        ScratchDirectory directory;
        auto left = std::make_unique<BoardState>(*before);
        run_sequence_writer(*left, cut.steps);
        const std::string path = directory.board();
        write_board(path, *left);
        const BoardState& wanted = cut.whole ? *after : *before;
        // A reader neither waits for the stopped writer nor changes its file.
        EXPECT_TRUE(same_shown(*read_as_reader(path), wanted));
        EXPECT_EQ(read_file(path), std::string(reinterpret_cast<const char*>(left.get()), sizeof *left));
        // The next program to draw settles the file itself, once.
        BoardPlace place{};
        ASSERT_TRUE(named_board_place(path.c_str(), place));
        BoardFile board;
        ASSERT_EQ(open_board_file(place, {.use = BoardUse::draw}, board), BoardResult::done) << board_refusal();
        EXPECT_TRUE(same_shown(*board.state(), wanted));
        EXPECT_FALSE(settle_board(*board.state()));
    }
}

// An access on its own, armed and cut short before it is counted, is made
// again: the board is as the whole access leaves it.
TEST(Journal, AnAccessCutShortIsMadeAgain)
{
    struct Access {
        const char* name;
        bool word;
        std::uint16_t port;
        std::uint16_t value;
    };
    const Access accesses[] = {
        {"a channel", false, BOARD_PORT_GREEN, 0x42},
        {"a register", false, BOARD_PORT_DATA, 0x17},
        {"the mode", false, BOARD_PORT_MODE, BOARD_MODE_START},
        {"a column", true, BOARD_PORT_X, 639},
        {"a row", true, BOARD_PORT_Y, 3},
        {"a clear", true, BOARD_PORT_RED, 0},
    };
    for (const Access& access : accesses) {
        SCOPED_TRACE(access.name);
        const auto before = drawn_board();
        before->selected_x = 5;
        auto whole = std::make_unique<BoardState>(*before);
        SimulatedPorts ports(*whole);
        access.word ? ports.out_word(access.port, access.value)
                    : ports.out_byte(access.port, static_cast<std::uint8_t>(access.value));
        // Cut short after arming, and after the change too, but before the count.
        for (bool changed : {false, true}) {
            auto cut = std::make_unique<BoardState>(*before);
            std::uint64_t& count = access.word ? cut->word_writes : cut->byte_writes;
            cut->journal.access_armed = armed_access(
                access.word ? ArmedKind::word_write : ArmedKind::byte_write, access.port, access.value, count);
            if (changed) {
                const std::uint64_t counted = count;
                std::memcpy(cut.get(), whole.get(), BOARD_SHOWN_SIZE);
                count = counted;
            }
            ScratchDirectory directory;
            write_board(directory.board(), *cut);
            EXPECT_TRUE(same_shown(*read_as_reader(directory.board()), *whole));
            EXPECT_TRUE(settle_board(*cut));
            EXPECT_TRUE(same_shown(*cut, *whole));
        }
        // Once counted, it is whole, and nothing is made again.
        auto counted = std::make_unique<BoardState>(*whole);
        EXPECT_FALSE(settle_board(*counted));
        EXPECT_TRUE(same_shown(*counted, *whole));
    }
}

// Rows and counts no board program writes are passed over, not followed.
TEST(Journal, AJournalMadeByHandIsPassedOver)
{
    auto board = drawn_board();
    const auto before = std::make_unique<BoardState>(*board);
    board->journal.sequences_begun = 5;
    board->journal.sequences_ended = 4;
    board->journal.rows_saved = 100000;
    for (auto& number : board->journal.saved_row_numbers) {
        number = 0xFFFF;
    }
    copy_settings(board->journal.settings_before, *before);
    EXPECT_TRUE(settle_board(*board));
    EXPECT_TRUE(same_shown(*board, *before));
}

// What a version of the state file stands for: each field's place and
// size, and how the journal arms an access on its own. A program reads a
// board of its own version as it lies, so a change of either without a new
// BOARD_STATE_VERSION would have it misread older boards; a new version
// adds its line to LAYOUTS.
std::string layout_of_this_build()
{
    std::ostringstream out;
#define FIELD(record, field) out << #field << '@' << offsetof(record, field) << '+' << sizeof(record::field) << ' '
    FIELD(BoardState, magic);
    FIELD(BoardState, version);
    FIELD(BoardState, size);
    FIELD(BoardState, registers);
    FIELD(BoardState, register_index);
    FIELD(BoardState, mode);
    FIELD(BoardState, text_display_on);
    FIELD(BoardState, graphics_display_on);
    FIELD(BoardState, selected_x);
    FIELD(BoardState, selected_y);
    FIELD(BoardState, byte_writes);
    FIELD(BoardState, word_writes);
    FIELD(BoardState, byte_reads);
    FIELD(BoardState, frame);
    FIELD(BoardState, journal);
    FIELD(BoardJournal, sequences_begun);
    FIELD(BoardJournal, sequences_ended);
    FIELD(BoardJournal, access_armed);
    FIELD(BoardJournal, settings_before);
    FIELD(BoardJournal, rows_saved);
    FIELD(BoardJournal, saved_row_numbers);
    FIELD(BoardJournal, saved_rows);
    FIELD(BoardSettings, registers);
    FIELD(BoardSettings, register_index);
    FIELD(BoardSettings, mode);
    FIELD(BoardSettings, text_display_on);
    FIELD(BoardSettings, graphics_display_on);
    FIELD(BoardSettings, selected_x);
    FIELD(BoardSettings, selected_y);
    FIELD(BoardSettings, byte_writes);
    FIELD(BoardSettings, word_writes);
    FIELD(BoardSettings, byte_reads);
    FIELD(BoardState, aside);
    FIELD(BoardAside, copy_wanted);
    FIELD(BoardAside, copies_begun);
    FIELD(BoardAside, copies_made);
    FIELD(BoardAside, shown);
#undef FIELD
    out << "size " << sizeof(BoardState) << " armed " << std::hex
        << armed_access(ArmedKind::byte_write, 0xA1, 0x5A, 0x123456789ABULL) << ' '
        << armed_access(ArmedKind::word_write, 0x1A2, 0xBEEF, 7);
    return out.str();
}

struct VersionLayout {
    std::uint32_t version;
    const char* layout;
};

constexpr VersionLayout LAYOUTS[] = {
    {3,
     "magic@0+8 version@8+4 size@12+4 registers@16+32 register_index@48+1 mode@49+1 text_display_on@50+1 "
     "graphics_display_on@51+1 selected_x@52+2 selected_y@54+2 byte_writes@56+8 word_writes@64+8 "
     "byte_reads@72+8 frame@80+768000 journal@768080+768896 sequences_begun@0+8 sequences_ended@8+8 "
     "access_armed@16+8 settings_before@24+64 rows_saved@88+4 saved_row_numbers@92+800 saved_rows@892+768000 "
     "registers@0+32 register_index@32+1 mode@33+1 text_display_on@34+1 graphics_display_on@35+1 "
     "selected_x@36+2 selected_y@38+2 byte_writes@40+8 word_writes@48+8 byte_reads@56+8 size 1536976 "
     "armed 468acf1356a1005a f00beef"},
    // The copy aside for the readers, after the journal.
    {4,
     "magic@0+8 version@8+4 size@12+4 registers@16+32 register_index@48+1 mode@49+1 text_display_on@50+1 "
     "graphics_display_on@51+1 selected_x@52+2 selected_y@54+2 byte_writes@56+8 word_writes@64+8 "
     "byte_reads@72+8 frame@80+768000 journal@768080+768896 sequences_begun@0+8 sequences_ended@8+8 "
     "access_armed@16+8 settings_before@24+64 rows_saved@88+4 saved_row_numbers@92+800 saved_rows@892+768000 "
     "registers@0+32 register_index@32+1 mode@33+1 text_display_on@34+1 graphics_display_on@35+1 "
     "selected_x@36+2 selected_y@38+2 byte_writes@40+8 word_writes@48+8 byte_reads@56+8 "
     "aside@1536976+768280 copy_wanted@0+1 copies_begun@8+8 copies_made@16+8 shown@24+768256 size 2305256 "
     "armed 468acf1356a1005a f00beef"},
};

TEST(Journal, TheLayoutVersionNamesTheLayoutAndTheJournalsEncoding)
{
    const VersionLayout* recorded = nullptr;
    for (const VersionLayout& entry : LAYOUTS) {
        if (entry.version == BOARD_STATE_VERSION) {
            recorded = &entry;
        }
    }
    ASSERT_NE(recorded, nullptr) << "BOARD_STATE_VERSION " << BOARD_STATE_VERSION
                                 << " has no layout here; add this build's: " << layout_of_this_build();
    EXPECT_EQ(layout_of_this_build(), recorded->layout)
        << "the state file's layout or the journal's encoding changed: raise BOARD_STATE_VERSION";
}

}  // namespace
