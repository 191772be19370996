// The port trace's lines written and read, and lumarca compare over
// hand-written traces: the same steps, the first difference with what led
// to it, and traces it cannot read.
#include "support/files.hpp"
#include "support/printers.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"
#include "trace/trace_format.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

const std::string HEADER = "# lumarca trace 1\n";
const std::string STEPS = HEADER +
                          "outw 00D4 0003\n"
                          "outw 00D6 0007\n"
                          "outb 00DA 10\n"
                          "outb 00D8 FF\n"
                          "inb 00DC 2A\n"
                          "bios stop_text_display\n";

struct CompareCase {
    const char* what;
    std::string first;
    std::string second;
    std::string out;
    std::string err;
    int status;
};

TEST(Traces, CompareSaysWhereTwoTracesFirstDiffer)
{
    const std::vector<CompareCase> cases = {
        {"the same", STEPS, STEPS, "", "", 0},
        {"comments and blank lines do not count",
         STEPS,
         HEADER + "# drawn by hand\n\noutw 00D4 0003\noutw 00D6 0007\n\noutb 00DA 10\n# the pixel\noutb 00D8 FF\n"
                  "inb 00DC 2A\nbios stop_text_display\n",
         "",
         "",
         0},
        {"a value",
         STEPS,
         HEADER + "outw 00D4 0003\noutw 00D6 0007\noutb 00DA 10\noutb 00D8 FE\n",
         "first difference: a line 5, b line 5\n"
         "before it:\n"
         "  outw 00D4 0003\n"
         "  outw 00D6 0007\n"
         "  outb 00DA 10\n"
         "a: outb 00D8 FF\n"
         "b: outb 00D8 FE\n"
         "selected: column 3, row 7\n",
         "",
         1},
        {"one ends first",
         STEPS,
         HEADER + "outw 00D4 0003\n",
         "first difference: a line 3, b line 3\n"
         "before it:\n"
         "  outw 00D4 0003\n"
         "a: outw 00D6 0007\n"
         "b: (end of trace)\n"
         "selected: column 3, row 0\n",
         "",
         1},
        {"a CRT BIOS call",
         HEADER + "bios start_text_display\n",
         HEADER + "bios stop_graphics_display\n",
         "first difference: a line 2, b line 2\n"
         "before it:\n"
         "a: bios start_text_display\n"
         "b: bios stop_graphics_display\n"
         "selected: column 0, row 0\n",
         "",
         1},
        {"not a trace",
         STEPS,
         "outb 00D8 FF\n",
         "",
         "lumarca: b:1: not a lumarca trace (its first line must be '# lumarca trace 1')\n",
         2},
        {"an empty file",
         STEPS,
         "",
         "",
         "lumarca: b: not a lumarca trace (its first line must be '# lumarca trace 1')\n",
         2},
        {"lower-case digits",
         STEPS,
         HEADER + "outb 00d8 ff\n",
         "",
         "lumarca: b:2: outb takes a port of 4 and a value of 2 upper-case hexadecimal digits\n",
         2},
        {"a word's value too short",
         STEPS,
         HEADER + "outw 00D4 03\n",
         "",
         "lumarca: b:2: outw takes a port of 4 and a value of 4 upper-case hexadecimal digits\n",
         2},
        {"a byte without its value",
         HEADER + "inb 00DC\n",
         STEPS,
         "",
         "lumarca: a:2: inb takes a port of 4 and a value of 2 upper-case hexadecimal digits\n",
         2},
        {"a space too many",
         STEPS,
         HEADER + "outb 00D8 FF \n",
         "",
         "lumarca: b:2: outb takes a port of 4 and a value of 2 upper-case hexadecimal digits\n",
         2},
        {"an unknown call", STEPS, HEADER + "bios beep\n", "", "lumarca: b:2: no such CRT BIOS call 'beep'\n", 2},
        {"an unknown call that would steer the terminal",
         STEPS,
         HEADER + "bios \x1B[2J\x7F\xFF\n",
         "",
         "lumarca: b:2: no such CRT BIOS call '\\x1B[2J\\x7F\\xFF'\n",
         2},
        {"a long comment",
         STEPS,
         HEADER + "#" + std::string(5000, 'x') + "\n" + STEPS.substr(HEADER.size()),
         "",
         "",
         0},
        {"a line that goes on past a step",
         STEPS,
         HEADER + "outb 00DA 10" + std::string(5000, '0') + "\n",
         "",
         "lumarca: b:2: outb takes a port of 4 and a value of 2 upper-case hexadecimal digits\n",
         2},
        {"a first line that goes on past the header",
         STEPS,
         "# lumarca trace 1" + std::string(5000, ' ') + "\n",
         "",
         "lumarca: b:1: not a lumarca trace (its first line must be '# lumarca trace 1')\n",
         2},
        {"an unknown word",
         STEPS,
         HEADER + "out 00D8 FF\n",
         "",
         "lumarca: b:2: not a line of a trace (outb, outw, inb, bios, reset, or # for a comment)\n",
         2},
    };
    for (const CompareCase& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchDirectory directory;
        directory.write("a", std::vector<std::uint8_t>(test.first.begin(), test.first.end()));
        directory.write("b", std::vector<std::uint8_t>(test.second.begin(), test.second.end()));
        const ProcessResult result = run_lumarca(directory, {"compare", "a", "b"});
        EXPECT_EQ(result.out, test.out);
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(result.status, test.status);
    }
}

// Traces of many blocks' worth of lines, one with comments and blank
// lines between its steps that the other has not, so that their lines
// fall differently in their blocks: the first difference is found and
// told as in a short one.
TEST(Traces, CompareFindsADifferenceFarIn)
{
    constexpr int PIXELS = 12000;
    std::string first = HEADER;
    std::string second = HEADER + "# drawn elsewhere\n";
    long second_lines = 2;
    char steps[128];
    for (int i = 0; i < PIXELS; ++i) {
        std::snprintf(steps, sizeof steps, "outw 00D4 %04X\noutw 00D6 0007\noutb 00D8 %02X\n", i % 640, i & 0xFF);
        first += steps;
        second += steps;
        second_lines += 3;
        if (i % 997 == 0) {
            second += i % 2 == 0 ? "\n" : "# a row's comment, longer than any line of a step\n";
            ++second_lines;
        }
        if (i == PIXELS / 2) {
            first += "bios stop_text_display\n";
            second += "bios stop_text_display\n";
            ++second_lines;
        }
    }
    first += "outb 00DA 10\n";
    second += "outb 00DA 11\n";
    ScratchDirectory directory;
    directory.write("a", std::vector<std::uint8_t>(first.begin(), first.end()));
    directory.write("b", std::vector<std::uint8_t>(second.begin(), second.end()));
    const ProcessResult result = run_lumarca(directory, {"compare", "a", "b"});
    const long first_lines = 1 + 3 * PIXELS + 1 + 1;
    char last[3][32];
    std::snprintf(last[0], sizeof last[0], "outw 00D4 %04X", (PIXELS - 1) % 640);
    std::snprintf(last[1], sizeof last[1], "outw 00D6 0007");
    std::snprintf(last[2], sizeof last[2], "outb 00D8 %02X", (PIXELS - 1) & 0xFF);
    EXPECT_EQ(result.out,
              "first difference: a line " + std::to_string(first_lines) + ", b line " +
                  std::to_string(second_lines + 1) + "\nbefore it:\n  " + last[0] + "\n  " + last[1] + "\n  " +
                  last[2] + "\na: outb 00DA 10\nb: outb 00DA 11\nselected: column " +
                  std::to_string((PIXELS - 1) % 640) + ", row 7\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
}

// What recording writes, parsing reads back as the same step.
TEST(Traces, EveryStepIsWrittenAsALineThatReadsBackAsIt)
{
    struct Written {
        TraceStep step;
        std::string line;
    };
    const std::vector<Written> cases = {
        {{.kind = TraceKind::out_byte, .port = 0x00D8, .value = 0xFF}, "outb 00D8 FF"},
        {{.kind = TraceKind::out_byte, .port = 0xFFFF, .value = 0x00}, "outb FFFF 00"},
        {{.kind = TraceKind::out_word, .port = 0x00D4, .value = 0x027F}, "outw 00D4 027F"},
        {{.kind = TraceKind::out_word, .port = 0x0000, .value = 0xFFFF}, "outw 0000 FFFF"},
        {{.kind = TraceKind::in_byte, .port = 0x00DC, .value = 0x0A}, "inb 00DC 0A"},
        {{.kind = TraceKind::bios, .call = BiosCall::start_text_display}, "bios start_text_display"},
        {{.kind = TraceKind::bios, .call = BiosCall::stop_text_display}, "bios stop_text_display"},
        {{.kind = TraceKind::bios, .call = BiosCall::start_graphics_display}, "bios start_graphics_display"},
        {{.kind = TraceKind::bios, .call = BiosCall::stop_graphics_display}, "bios stop_graphics_display"},
        {{.kind = TraceKind::reset, .reset = BoardReset::power_on}, "reset power_on"},
        {{.kind = TraceKind::reset, .reset = BoardReset::bus}, "reset bus"},
    };
    for (const Written& test : cases) {
        SCOPED_TRACE(test.line);
        TraceChar line[TRACE_LINE_MAX + 1];
        const TraceChar* end = format_trace_line(test.step, line);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(line), static_cast<std::size_t>(end - line)),
                  test.line + "\n");
        TraceStep read;
        std::string why;
        EXPECT_EQ(parse_trace_line(test.line, read, why), TraceLine::step) << why;
        EXPECT_EQ(read, test.step);
    }
}

// Lines are read into a room of their own size: a file with no line ends
// is refused, and a comment passed over, without being held.
TEST(Traces, ALongLineIsNotHeld)
{
    ScratchDirectory directory;
    directory.write("a", std::vector<std::uint8_t>(STEPS.begin(), STEPS.end()));
    // Gone before the runs: a child's peak counts what it shared with this
    // process before it started lumarca.
    {
        const std::string long_comment = HEADER + "#" + std::string(32 << 20, 'x') + "\n" + STEPS.substr(HEADER.size());
        directory.write("comment", std::vector<std::uint8_t>(long_comment.begin(), long_comment.end()));
    }
    directory.write("zeros", std::vector<std::uint8_t>(32 << 20, 0));
    const ProcessResult small = run_lumarca(directory, {"compare", "a", "a"});
    const ProcessResult comment = run_lumarca(directory, {"compare", "comment", "a"});
    const ProcessResult zeros = run_lumarca(directory, {"compare", "a", "zeros"});
    EXPECT_EQ(small.status, 0);
    EXPECT_EQ(comment.out + comment.err, "");
    EXPECT_EQ(comment.status, 0);
    EXPECT_EQ(zeros.err, "lumarca: zeros:1: not a lumarca trace (its first line must be '# lumarca trace 1')\n");
    EXPECT_EQ(zeros.status, 2);
    EXPECT_LT(comment.max_resident_kb - small.max_resident_kb, 1024) << "a 32 MB comment raised the peak";
    EXPECT_LT(zeros.max_resident_kb - small.max_resident_kb, 1024) << "32 MB without a line end raised the peak";
}

struct LongLine {
    const char* what;
    std::string line;
    // Empty for a line that passes.
    std::string refusal;
};

// Only a comment is read past the first 80 bytes of its line: any other
// line longer than that is refused with its number, by replay as by
// compare, whatever its first 80 bytes are.
TEST(Traces, ALineLongerThan80BytesIsRefusedUnlessAComment)
{
    const std::string too_long = "the line is longer than 80 bytes, which only a comment may be";
    const std::vector<LongLine> cases = {
        {"a blank line of 80 bytes", std::string(80, ' '), ""},
        {"a blank line of 81 bytes", std::string(81, ' '), too_long},
        {"blanks and tabs, 81 bytes", std::string(40, ' ') + std::string(41, '\t'), too_long},
        {"90 spaces, then a step", std::string(90, ' ') + "outb 00D8 FF", too_long},
        {"80 tabs, then a step", std::string(80, '\t') + "outb 00D8 FF", too_long},
        {"a step, then spaces past the 80th byte",
         "outb 00D8 FF" + std::string(80, ' '),
         "outb takes a port of 4 and a value of 2 upper-case hexadecimal digits"},
        {"a comment of 80 bytes", "#" + std::string(79, 'x'), ""},
        {"a comment of 81 bytes", "#" + std::string(80, ' '), ""},
        {"a comment of 5000 bytes", "#" + std::string(4999, 'x'), ""},
    };
    const std::string before = HEADER + "outb 00D0 03\noutb 00D2 7F\n";
    const std::string after = "outb 00D0 04\noutb 00D2 44\n";
    for (const LongLine& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchDirectory directory;
        const std::string with = before + test.line + "\n" + after;
        const std::string without = before + after;
        directory.write("t", std::vector<std::uint8_t>(with.begin(), with.end()));
        directory.write("plain", std::vector<std::uint8_t>(without.begin(), without.end()));
        const bool passes = test.refusal.empty();
        const std::string err = passes ? "" : "lumarca: t:4: " + test.refusal + "\n";
        const ProcessResult compared = run_lumarca(directory, {"compare", "t", "plain"});
        EXPECT_EQ(compared.out, "");
        EXPECT_EQ(compared.err, err);
        EXPECT_EQ(compared.status, passes ? 0 : 2);
        const ProcessResult replayed = run_lumarca(directory, {"replay", "t"});
        EXPECT_EQ(replayed.out, "");
        EXPECT_EQ(replayed.err, err);
        EXPECT_EQ(replayed.status, passes ? 0 : 1);
        const auto board = load_board(directory.board());
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->registers[3], 0x7F);
        EXPECT_EQ(board->registers[4], passes ? 0x44 : 0x00);
        EXPECT_EQ(board->byte_writes, passes ? 4u : 2u);
    }
}

TEST(Traces, CompareNeedsTwoReadableFilesAndNoBoard)
{
    ScratchDirectory directory;
    directory.write("a", std::vector<std::uint8_t>(STEPS.begin(), STEPS.end()));
    const ProcessResult missing = run_lumarca(directory, {"compare", "a", "gone"});
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "lumarca: gone: cannot open: No such file or directory\n");
    EXPECT_EQ(missing.status, 2);
    // A trace cut short as it was written is named so where it is cut.
    const std::string cut = STEPS + "outb 00D";
    directory.write("cut", std::vector<std::uint8_t>(cut.begin(), cut.end()));
    const ProcessResult cut_short = run_lumarca(directory, {"compare", "a", "cut"});
    EXPECT_EQ(cut_short.out, "");
    EXPECT_EQ(cut_short.err,
              "lumarca: cut:" + std::to_string(std::count(STEPS.begin(), STEPS.end(), '\n') + 1) +
                  ": the trace is cut here\n");
    EXPECT_EQ(cut_short.status, 2);
    const ProcessResult one = run_lumarca(directory, {"compare", "a"});
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(one.err, "lumarca: compare: expected two file names\n" + LUMARCA_USAGE);
    EXPECT_EQ(load_board(directory.board()), nullptr) << "compare made a board";
}

}  // namespace
