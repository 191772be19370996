// The README's pictures stay what kelvo draws: each, drawn again on a
// fresh board from the list that made it, gives the same pixels.
#include "support/files.hpp"
#include "support/png_frame.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Redraws each picture named in pictures.txt and compares the decoded frames. A line holds a name
// and then kelvo's arguments; kelvo draws into a board file of that name, and lumarca takes a
// snapshot of it. Both runs share one set of options, so the snapshot reads the board just drawn.
const std::string PICTURES = std::string(SOURCE_DIRECTORY) + "/docs/pictures";

TEST(ReadmePictures, EachIsWhatKelvoDrawsNow)
{
    std::ifstream list(PICTURES + "/pictures.txt");
    ASSERT_TRUE(list) << "no docs/pictures/pictures.txt";
    ScratchDirectory directory;
    int compared = 0;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string name;
        words >> name;
        std::vector<std::string> command = {KELVO};
        for (std::string word; words >> word;) {
            command.push_back(word);
        }
        SCOPED_TRACE(name);
        ProcessOptions options;
        // Relative paths in the list start from the source directory, wherever the test itself is
        // run.
        options.working_directory = SOURCE_DIRECTORY;
        options.environment = {{"LUMARCA_BOARD", directory.file(name + ".board")}};
        ASSERT_EQ(run_process(command, options).status, 0);
        const std::string drawn = directory.file(name + ".png");
        ASSERT_EQ(run_process({LUMARCA, "snapshot", drawn}, options).status, 0);
        const std::vector<std::uint8_t> shown = read_png_frame(PICTURES + "/" + name + ".png");
        ASSERT_FALSE(shown.empty()) << "docs/pictures/" << name << ".png is missing or no snapshot";
        EXPECT_TRUE(read_png_frame(drawn) == shown)
            << "kelvo draws docs/pictures/" << name << ".png otherwise now: run scripts/pictures, and look";
        ++compared;
    }
    // An empty or shortened list would pass the loop; the count catches that, and must change when
    // a picture is added or removed.
    EXPECT_EQ(compared, 6);
}

}  // namespace
