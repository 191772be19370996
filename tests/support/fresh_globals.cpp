// Every in-process test starts as the program does: default options, a
// colour table of zeros. A test that changes them cannot
// leave its settings to the next.
#include "bitmap/color_table.hpp"
#include "driver/options.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace {

class FreshGlobals : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override
    {
        view_options = ViewOptions{};
        std::memset(color_table, 0, sizeof color_table);
    }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new FreshGlobals);
    return true;
}();

}  // namespace
