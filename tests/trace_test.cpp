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

// Runs lumarca compare as a separate process over small hand-written traces and checks its exact
// output, error text and exit status. One table drives most cases: two texts become files a and b
// in a scratch directory, and the result is held against the expected one. A second table needs no
// process, since it sends steps through format_trace_line and parse_trace_line and expects the
// same steps back. The remaining tests cover the peak memory of very long lines, and files that
// are missing or cut short. The texts below are shared by these tests, and the expected line
// numbers depend on them.
const std::string HEADER = "# lumarca trace 1\n";
const std::string STEPS = HEADER +
                          "outw 00D4 0003\n"
                          "outw 00D6 0007\n"
                          "outb 00DA 10\n"
                          "outb 00D8 FF\n"
                          "inb 00DC 2A\n"
                          "bios stop_text_display\n";

// Filled by position in the table, so the order of the fields matters.
struct CompareCase {
    const char* what;
    // Becomes file a, and second becomes file b; error messages name the file by that letter.
    std::string first;
    std::string second;
    std::string out;
    std::string err;
    // 0 when the steps agree, 1 when they differ, 2 when a trace cannot be read.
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
    // An eighth of what holding the line would add: the peaks of two runs
    // of one program differ by a few hundred KB with where the loader and
    // the allocator happen to put things.
    EXPECT_LT(comment.max_resident_kb - small.max_resident_kb, 4096) << "a 32 MB comment raised the peak";
    EXPECT_LT(zeros.max_resident_kb - small.max_resident_kb, 4096) << "32 MB without a line end raised the peak";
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

// The converter of other tools' logs, as docs/traces.md and lumarca(1)
// give it, run as written: whatever the case of the digits, with 0x before a
// number or not, each pair becomes the line a recorder writes, which
// replay takes.
TEST(Traces, TheDocumentedConverterTakesForeignLogs)
{
    const auto converter_in = [](const std::string& text, const std::string& end) {
        const std::size_t begin = text.find("awk 'BEGIN { print \"# lumarca trace 1\" }");
        const std::size_t stop = text.find(end, begin);
        return begin == std::string::npos || stop == std::string::npos ? std::string()
                                                                       : text.substr(begin, stop - begin);
    };
    const std::string readme = converter_in(read_file(SOURCE_DIRECTORY "/docs/traces.md"), "\n```");
    ASSERT_NE(readme, "") << "docs/traces.md gives no converter";
    EXPECT_EQ(converter_in(read_file(SOURCE_DIRECTORY "/docs/man/lumarca.1"), "\n.fi"), readme)
        << "lumarca(1) gives another converter";
    ScratchDirectory directory;
    const std::string log = "d0 0\n0xd2 0x40\n0XD8 1\n00da 02\nDC FF\n0xdA 0Xa5\nd8 7\n";
    directory.write("log.txt", std::vector<std::uint8_t>(log.begin(), log.end()));
    ProcessOptions in_directory;
    in_directory.working_directory = directory.path();
    const ProcessResult converted = run_process({"sh", "-c", readme}, in_directory);
    EXPECT_EQ(converted.err, "");
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(read_file(directory.file("log.trace")),
              "# lumarca trace 1\noutb 00D0 00\noutb 00D2 40\noutb 00D8 01\noutb 00DA 02\noutb 00DC FF\n"
              "outb 00DA A5\noutb 00D8 07\n");
    const ProcessResult replayed = run_lumarca(directory, {"replay", "log.trace"});
    EXPECT_EQ(replayed.err, "");
    EXPECT_EQ(replayed.status, 0);
}

// What a terminal showed of a reading's progress (the text a run gave
// before clear, read as the lines of progress it drew and their clearing):
// each line of progress, as its numbers of lines and tenths of a megabyte.
struct Progress {
    std::vector<std::pair<long, long>> reports;
    bool whole = false;  // every byte was a report or the clearing, and the clearing came last
};

Progress progress_in(const std::string& shown, const std::string& name, const std::string& size)
{
    Progress progress;
    const std::string begin = "\rlumarca: " + name + ": ";
    const std::string end = " of " + size + " MB";
    std::size_t at = 0;
    std::size_t longest = 0;
    // A number of digits at at, passed; -1 where there is none.
    const auto number = [&]() {
        long value = -1;
        for (; at < shown.size() && shown[at] >= '0' && shown[at] <= '9'; ++at) {
            value = (value < 0 ? 0 : value * 10) + (shown[at] - '0');
        }
        return value;
    };
    const auto passed = [&](const std::string& text) {
        const bool there = shown.compare(at, text.size(), text) == 0;
        at += there ? text.size() : 0;
        return there;
    };
    for (;;) {
        const std::size_t report = at;
        long lines = -1;
        long megabytes = -1;
        long tenth = -1;
        if (!passed(begin) || (lines = number()) < 0 || !passed(" lines, ") || (megabytes = number()) < 0 ||
            !passed(".") || (tenth = number()) < 0 || tenth > 9 || !passed(end)) {
            at = report;
            break;
        }
        progress.reports.emplace_back(lines, megabytes * 10 + tenth);
        longest = std::max(longest, at - report - 1);
    }
    progress.whole = shown.substr(at) == "\r" + std::string(longest, ' ') + "\r";
    return progress;
}

// lumarca replay and compare show how far they are on the error stream
// while it is a terminal (here script(1)'s), the lines and megabytes rising
// to the file's, and clear it at the end and before any other text; where
// the error stream is no terminal, nothing.
TEST(Traces, ReplayAndCompareShowTheirProgressOnATerminalOnly)
{
    if (!has_command("script")) {
        GTEST_SKIP() << "script (util-linux) is not installed here";
    }
    ScratchDirectory directory;
    // 400,000 lines of 13 bytes, 5.2 MB.
    std::string trace = HEADER;
    constexpr long LINES = 400000;
    for (long i = 0; i < LINES; ++i) {
        const char* const digits = "0123456789ABCDEF";
        trace += std::string("outb 00D8 ") + digits[i >> 4 & 15] + digits[i & 15] + "\n";
    }
    directory.write("long.trace", std::vector<std::uint8_t>(trace.begin(), trace.end()));
    const std::string other = trace.substr(0, trace.size() - 3) + "00\n";
    directory.write("other.trace", std::vector<std::uint8_t>(other.begin(), other.end()));
    ProcessOptions in_directory;
    in_directory.working_directory = directory.path();
    const auto on_terminal = [&](const std::string& command) {
        return run_process({"script", "-qec", command, "/dev/null"}, in_directory);
    };
    // A report at each mebibyte read (the first block read past it), the
    // lines done by then, which cannot be more than the bytes read hold.
    const auto check_reports = [&](const Progress& progress) {
        EXPECT_TRUE(progress.whole);
        EXPECT_GE(progress.reports.size(), 3u);
        EXPECT_LE(progress.reports.size(), 4u);
        long last_lines = 0;
        for (std::size_t i = 0; i < progress.reports.size(); ++i) {
            SCOPED_TRACE(i);
            const auto [lines, tenths] = progress.reports[i];
            EXPECT_GE(tenths, static_cast<long>((i + 1) * (1 << 20) / 100000));
            EXPECT_LT(tenths, static_cast<long>((i + 2) * (1 << 20) / 100000));
            EXPECT_GT(lines, last_lines);
            EXPECT_LE(lines * 13, (tenths + 1) * 100000);
            EXPECT_GE(lines * 13, (tenths - 10) * 100000);
            last_lines = lines;
        }
    };
    const std::string board = " --board " + directory.board();
    {
        SCOPED_TRACE("replay");
        const ProcessResult shown = on_terminal(LUMARCA + board + " replay long.trace");
        EXPECT_EQ(shown.status, 0);
        check_reports(progress_in(shown.out, "long.trace", "5.2"));
        const ProcessResult plain = run_lumarca(directory, {"replay", "long.trace"});
        EXPECT_EQ(plain.err, "");
        EXPECT_EQ(plain.out, "");
        EXPECT_EQ(plain.status, 0);
    }
    {
        SCOPED_TRACE("compare");
        const ProcessResult plain = run_lumarca(directory, {"compare", "long.trace", "other.trace"});
        EXPECT_EQ(plain.err, "");
        EXPECT_EQ(plain.status, 1);
        // The difference follows the cleared line, as the terminal shows
        // it (each line's end as CR LF).
        std::string difference;
        for (const char c : plain.out) {
            difference += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        const ProcessResult shown = on_terminal(LUMARCA + " compare long.trace other.trace");
        EXPECT_EQ(shown.status, 1);
        ASSERT_GT(shown.out.size(), difference.size());
        EXPECT_EQ(shown.out.substr(shown.out.size() - difference.size()), difference);
        check_reports(progress_in(shown.out.substr(0, shown.out.size() - difference.size()), "long.trace", "5.2"));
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
    // Checked last, so that it covers each run above, the refused ones too.
    EXPECT_EQ(load_board(directory.board()), nullptr) << "compare made a board";
}

}  // namespace
