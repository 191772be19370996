// Accepted flag letters and what they leave in ViewOptions.
#include "driver/options.hpp"
#include "support/printers.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Parsed {
    ViewOptions options;
    int file_argument;
};

Parsed parse(std::vector<std::string> arguments)
{
    view_options = ViewOptions{};
    arguments.insert(arguments.begin(), "kelvo");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int file_argument = parse_options(argv.data());
    return {view_options, file_argument};
}

ViewOptions with(void (*set)(ViewOptions&))
{
    ViewOptions options;
    set(options);
    return options;
}

TEST(Options, AcceptedLettersSetTheirFields)
{
    struct Case {
        std::vector<std::string> arguments;
        ViewOptions expected;
        int file_argument;
    };
    const std::vector<Case> cases = {
        {{"pic"}, ViewOptions{}, 1},
        {{"-c", "pic"}, with([](ViewOptions& o) { o.center = 1; }), 2},
        {{"-C", "pic"}, with([](ViewOptions& o) { o.center = 1; }), 2},
        {{"-u", "pic"}, with([](ViewOptions& o) { o.upper = 1; }), 2},
        {{"-U", "pic"}, with([](ViewOptions& o) { o.no_display = 1; }), 2},
        {{"-L", "pic"}, with([](ViewOptions& o) { o.lower = 1; }), 2},
        {{"-t", "pic"}, with([](ViewOptions& o) { o.tiling = 1; }), 2},
        {{"-cc", "pic"}, with([](ViewOptions& o) { o.center = 1; }), 2},
        {{"-bb", "pic"}, with([](ViewOptions& o) { o.double_size = 1; }), 2},
        {{"-S", "pic"}, with([](ViewOptions& o) { o.quarter_size = 1; }), 2},
        {{"-h", "pic"}, with([](ViewOptions& o) { o.brightness = 50; }), 2},
        {{"-Q", "pic"}, with([](ViewOptions& o) { o.brightness = 25; }), 2},
        {{"-cbi", "pic"}, with([](ViewOptions& o) { o.center = o.double_size = o.show_info = 1; }), 2},
        {{"-x", "pic"}, with([](ViewOptions& o) { o.hex_palette = 1; }), 2},
        {{"-m", "-Y", "-z", "pic"},
         with([](ViewOptions& o) { o.palette_chart = o.show_progress = o.keep_frame = 1; }),
         4},
        {{"-tsq", "-", "pic"},
         with([](ViewOptions& o) {
             o.tiling = o.quarter_size = 1;
             o.brightness = 25;
         }),
         3},
        {{"-i", "", "pic"}, with([](ViewOptions& o) { o.show_info = 1; }), 2},
        {{"-Ul"}, with([](ViewOptions& o) { o.no_display = o.lower = 1; }), -1},
        {{"-", "-"}, ViewOptions{}, -1},
        {{"pic", "-c"}, ViewOptions{}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Parsed parsed = parse(c.arguments);
        EXPECT_EQ(parsed.options, c.expected);
        EXPECT_EQ(parsed.file_argument, c.file_argument);
    }
}

}  // namespace
