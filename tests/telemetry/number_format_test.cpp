/*
 * Checks that FormatValue writes two decimals, rounds halves away from zero even for doubles
 * stored a little under the half, prints no minus sign on a result of zero and never switches to
 * exponent notation.
 */
#include "skellan/telemetry/number_format.h"

#include <gtest/gtest.h>

namespace skellan {
namespace {

// 2.675 and 1.005 are held as binary doubles slightly below the half, yet they must still round
// up; 99.995 carries into a third integer digit.
TEST(FormatValue, TwoDecimalsHalfAwayFromZero) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.00"},
        {-0.0, "0.00"},
        {5.0, "5.00"},
        {0.015, "0.02"},
        {2.675, "2.68"},
        {-2.675, "-2.68"},
        {1.005, "1.01"},
        {0.004999, "0.00"},
        {-0.004, "0.00"},
        {-0.005, "-0.01"},
        {0.005, "0.01"},
        {99.995, "100.00"},
        {-0.75, "-0.75"},
        {1234567.891, "1234567.89"},
        {1e20, "100000000000000000000.00"},
        {1.0 / 3, "0.33"},
        {111.0, "111.00"},
        {1e-300, "0.00"},
        {9.999, "10.00"},
    };
    // The value is streamed on failure, so a wrong case shows its input.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatValue(c.value), c.text) << c.value;
    }
}

}  // namespace
}  // namespace skellan
