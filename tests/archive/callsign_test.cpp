#include "skellan/archive/callsign.h"

#include <gtest/gtest.h>

namespace skellan::archive {
namespace {

TEST(NormalizedCallsignTest, OneStationHoweverItIsTyped) {
    const struct {
        std::string typed, kept;
    } cases[] = {
        {"DL0ABC", "DL0ABC"},
        {"dl0abc", "DL0ABC"},
        {" DL0ABC", "DL0ABC"},
        {"\tdl0Abc \r\n", "DL0ABC"},
        {"dl0abc/p", "DL0ABC/P"},
        {"DL0 ABC", "DL0 ABC"},  // blanks inside are the user's own
        {"", ""},
        {"   ", ""},
        {"\xc3\xa4x1", "\xc3\xa4X1"},  // bytes beyond ASCII as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizedCallsign(c.typed), c.kept) << '"' << c.typed << '"';
    }
}

}  // namespace
}  // namespace skellan::archive
