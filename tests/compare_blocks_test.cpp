// lumarca compare by blocks gives the answers of the line-by-line
// comparison, word for word, on many pairs of traces: equal, differing at
// random places, cut, with comments, with CR LF, with bad lines in both.
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <random>

namespace {

using Lines = std::vector<std::string>;

std::string hex(unsigned value, int digits)
{
    char text[8];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A trace as kelvo records one: pixels (the column, the row, three
// channels), now and then a read, a CRT BIOS call, a comment or a blank
// line.
Lines random_trace(std::mt19937& random, int pixels)
{
    Lines lines = {"# lumarca trace 1"};
    unsigned row = random() % 400;
    for (int pixel = 0; pixel < pixels; ++pixel) {
        const unsigned kind = random() % 1000;
        if (kind == 0) {
            lines.push_back("bios start_graphics_display");
        } else if (kind == 1) {
            lines.push_back("# a comment of " + std::to_string(random() % 100000));
        } else if (kind == 2) {
            lines.push_back("");
        } else if (kind < 30) {
            lines.push_back("inb 00D0 " + hex(random() % 256, 2));
        } else if (kind < 34) {
            // Ports past the board's, which compare reads as any other.
            lines.push_back(
                (kind % 2 == 0 ? "outw 01D4 " + hex(random() % 65536, 4) : "outb 00E8 " + hex(random() % 256, 2)));
        }
        if (random() % 640 == 0) {
            row = random() % 400;
        }
        lines.push_back("outw 00D4 " + hex(random() % 640, 4));
        lines.push_back("outw 00D6 " + hex(row, 4));
        for (const char* port : {"00D8", "00DA", "00DC"}) {
            lines.push_back("outb " + std::string(port) + " " + hex(random() % 256, 2));
        }
    }
    return lines;
}

std::string text_of(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

struct Pair {
    std::string what;
    std::string first;
    std::string second;
};

// Each way a pair may differ, at a random place of a random trace.
std::vector<Pair> pairs_of_traces()
{
    std::mt19937 random(50);
    std::vector<Pair> pairs;
    for (int round = 0; round < 8; ++round) {
        // From a few lines to past several of the reader's blocks.
        const int pixels = round < 2 ? 3 + round : 2000 + static_cast<int>(random() % 20000);
        const Lines lines = random_trace(random, pixels);
        const std::string text = text_of(lines);
        const auto at = [&] { return 1 + random() % (lines.size() - 1); };
        const std::string round_name = " (round " + std::to_string(round) + ")";
        pairs.push_back({"equal" + round_name, text, text});
        Lines changed = lines;
        const std::size_t line = at();
        changed[line] = changed[line].empty() ? "outb 00D8 00" : changed[line].substr(0, 5) + "00DE 7F";
        pairs.push_back({"a step changed" + round_name, text, text_of(changed)});
        pairs.push_back({"a step changed, the other way" + round_name, text_of(changed), text});
        Lines inserted = lines;
        inserted.insert(inserted.begin() + static_cast<long>(at()), "outb 00D2 01");
        pairs.push_back({"a step more" + round_name, text, text_of(inserted)});
        Lines removed = lines;
        removed.erase(removed.begin() + static_cast<long>(at()));
        pairs.push_back({"a line fewer" + round_name, text, text_of(removed)});
        Lines commented = lines;
        commented.insert(commented.begin() + static_cast<long>(at()), "# only in one");
        commented.insert(commented.begin() + static_cast<long>(at()), "   ");
        pairs.push_back({"comments and blanks in one" + round_name, text_of(commented), text});
        const std::size_t cut = 18 + random() % (text.size() - 18);
        pairs.push_back({"cut" + round_name, text, text.substr(0, cut)});
        pairs.push_back({"both cut alike" + round_name, text.substr(0, cut), text.substr(0, cut)});
        Lines crlf = lines;
        const std::size_t returned = at();
        crlf[returned] += "\r";
        pairs.push_back({"a CR LF in one" + round_name, text, text_of(crlf)});
        pairs.push_back({"a CR LF in both" + round_name, text_of(crlf), text_of(crlf)});
        Lines bad = lines;
        bad[at()] = "outb 00d8 1e";  // lower case
        pairs.push_back({"a bad line in both" + round_name, text_of(bad), text_of(bad)});
        Lines long_line = lines;
        long_line[at()] = "outw 00D4 0000" + std::string(90, ' ');
        pairs.push_back({"a line too long in both" + round_name, text_of(long_line), text_of(long_line)});
        Lines selected = lines;
        const std::size_t late = lines.size() - 1 - random() % std::min<std::size_t>(lines.size() - 1, 40);
        selected.insert(selected.begin() + static_cast<long>(late), "outw 00D6 018F");
        pairs.push_back({"a row selected late in one" + round_name, text, text_of(selected)});
        // A long stretch that writes no column (a clear's rows, settings,
        // reads), the column selected before it, then a step changed.
        Lines unselected = lines;
        for (int step = 0; step < 3000; ++step) {
            unselected.push_back("outw 00D6 " + hex(random() % 400, 4));
            unselected.push_back(step % 7 == 0 ? "inb 00D8 00" : step % 5 == 0 ? "outb 00D2 3F" : "outw 00D8 0000");
        }
        Lines unselected_changed = unselected;
        unselected_changed[unselected.size() - 1 - random() % 20] = "outb 00DE 7F";
        pairs.push_back({"a change after a stretch without a column" + round_name,
                         text_of(unselected),
                         text_of(unselected_changed)});
    }
    return pairs;
}

TEST(CompareBlocks, AnswersAsTheLineByLineComparisonDoes)
{
    ScratchDirectory directory;
    int differing = 0;
    int refused = 0;
    for (const Pair& pair : pairs_of_traces()) {
        SCOPED_TRACE(pair.what);
        const std::string first = directory.file("first.trace");
        const std::string second = directory.file("second.trace");
        ScratchDirectory::write_file(first, std::vector<std::uint8_t>(pair.first.begin(), pair.first.end()));
        ScratchDirectory::write_file(second, std::vector<std::uint8_t>(pair.second.begin(), pair.second.end()));
        const ProcessResult by_blocks = run_process({LUMARCA, "compare", first, second});
        const ProcessResult by_lines = run_process({COMPARE_BY_LINES, first, second});
        EXPECT_EQ(by_blocks.out, by_lines.out);
        EXPECT_EQ(by_blocks.err, by_lines.err);
        EXPECT_EQ(by_blocks.status, by_lines.status);
        differing += by_lines.status == 1 ? 1 : 0;
        refused += by_lines.status == 2 ? 1 : 0;
        // From standard input too, read as it comes.
        ProcessOptions piped;
        piped.working_directory = directory.path();
        const ProcessResult from_input =
            run_process({"sh", "-c", "cat \"$1\" | \"$0\" compare - \"$2\"", LUMARCA, first, second}, piped);
        const ProcessResult from_input_by_lines =
            run_process({"sh", "-c", "cat \"$1\" | \"$0\" - \"$2\"", COMPARE_BY_LINES, first, second}, piped);
        EXPECT_EQ(from_input.out, from_input_by_lines.out);
        EXPECT_EQ(from_input.err, from_input_by_lines.err);
        EXPECT_EQ(from_input.status, from_input_by_lines.status);
    }
    // The pairs hold every answer: some equal, many different, some refused.
    EXPECT_GT(differing, 30);
    EXPECT_GT(refused, 20);
}

}  // namespace
