/*
 * Tests the calibration. The decode table's ids must match their row and group, and all 34
 * channels must be fed, some from several positions. Convert must match worked values, be
 * evaluated in exactly the written order, and give non-finite results where the equations are
 * undefined. ArcCos must return the same bits in every build and stay in the principal range. The
 * finiteness table must agree with Convert for every raw value 0..999, and ReadValue must parse
 * fields leniently.
 */
#include "skellan/telemetry/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>

namespace skellan {
namespace {

const DecodeEntry& EntryFor(const std::string& id) {
    // The id is two digits, row then group, so "58" reads DecodeTable[5][8]; nothing checks the
    // range.
    const int row = id[0] - '0';
    const int group = id[1] - '0';
    return DecodeTable[row][group];
}

TEST(DecodeTable, IdsFollowRowAndGroupAndEveryChannelIsFed) {
    std::set<int> targets;
    for (int r = 0; r < kRowCount; ++r) {
        for (int g = 0; g < kGroupCount; ++g) {
            const DecodeEntry& entry = DecodeTable[r][g];
            EXPECT_EQ(entry.id[0], '0' + r);
            EXPECT_EQ(entry.id[1], '0' + g);
            targets.insert(entry.target);
        }
    }
    // The set has one member per distinct target, so 34 means every channel receives at least one
    // position even though several positions share a target.
    EXPECT_EQ(targets.size(), 34u);
    EXPECT_EQ(EntryFor("18").target, 13);
    EXPECT_EQ(EntryFor("38").target, 24);
    EXPECT_EQ(EntryFor("58").target, 32);
}

TEST(DecodeTable, SeveralPositionsFeedOneChannel) {
    for (const char* id : {"01", "06", "21", "26", "41", "46"}) {
        EXPECT_EQ(EntryFor(id).target, 1) << id;
    }
    for (const char* id : {"10", "30", "50"}) {
        EXPECT_EQ(EntryFor(id).target, 16) << id;
    }
    for (const char* id : {"11", "51"}) {
        EXPECT_EQ(EntryFor(id).target, 6) << id;
    }
}

struct WorkedValue {
    const char* id;
    double raw;
    double expected;
};

void PrintTo(const WorkedValue& c, std::ostream* os) {
    *os << c.id << " with " << c.raw;
}

class WorkedValues : public testing::TestWithParam<WorkedValue> {};

TEST_P(WorkedValues, MatchTheCalibration) {
    const WorkedValue& c = GetParam();
    // The tolerance is relative above magnitude 1 and absolute below it: an expected 111 allows
    // 1.11e-10, and an expected 0 allows 1e-12.
    EXPECT_NEAR(Convert(EntryFor(c.id), c.raw), c.expected,
                1e-12 * std::max(1.0, std::fabs(c.expected)))
        << c.id << " with " << c.raw;
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, WorkedValues,
    testing::Values(WorkedValue{"05", 0, std::numbers::pi / 2}, WorkedValue{"19", 50, 0.75},
                    WorkedValue{"20", 500, 111}, WorkedValue{"31", 100, 100.0 / 156},
                    WorkedValue{"33", 10, 35.1}, WorkedValue{"59", 100, 5},
                    WorkedValue{"11", 0, 6.4}, WorkedValue{"32", 1, 0}, WorkedValue{"32", 3, 32},
                    WorkedValue{"13", 0, 0},
                    WorkedValue{"00", 500, 1.0 / (0.001271 - 6.756 / 500) + 95.79},
                    WorkedValue{"35", 500, 1.0 / (0.001271 - 6.0 / 500) + 95.79},
                    WorkedValue{"01", 100, 1995 - 219.1}, WorkedValue{"02", 100, 1968 - 217.5},
                    WorkedValue{"03", 100, 1953 - 215}, WorkedValue{"04", 100, 1954 - 215},
                    WorkedValue{"34", 107, 311.5},
                    WorkedValue{"53", 1, 20 * std::log(948.9) - 57.92},
                    WorkedValue{"58", 800, -10 * std::log(34.0)}, WorkedValue{"45", 1000, 0},
                    WorkedValue{"12", 100, 1.045}, WorkedValue{"56", 1000, 1.28}));

TEST(Calibration, EquationsAreEvaluatedInTheOrderWritten) {
    // Rounding differs between 8 * (1 - v)^2 and (8 * (1 - v)) * (1 - v) for some v.
    for (int v = -99; v <= 999; ++v) {
        const double m = 1.0 - v;
        // Exact equality is intended: each expected value is built with the same grouping the
        // conversion must use, so a reordered product or sum would differ in the last bit for some
        // v.
        ASSERT_EQ(Convert(EntryFor("32"), v), 8.0 * (m * m)) << v;
        const double t = v / 100.0;
        ASSERT_EQ(Convert(EntryFor("19"), v), 3.0 * (t * t)) << v;
        ASSERT_EQ(Convert(EntryFor("33"), v), 0.001 * (double(v) * v) + 35.0) << v;
        ASSERT_EQ(Convert(EntryFor("59"), v), 0.01 * 5 * v) << v;
    }
}

TEST(Calibration, UndefinedConversionsAreNotFinite) {
    // IEEE arithmetic would give 95.79 for v = 0 in A and B.
    EXPECT_TRUE(std::isnan(Convert(EntryFor("00"), 0)));
    EXPECT_TRUE(std::isnan(Convert(EntryFor("36"), 0)));
    // A logarithm of zero or of a negative number makes this entry non-finite, whether infinite or
    // NaN.
    EXPECT_FALSE(std::isfinite(Convert(EntryFor("53"), 0)));
    EXPECT_FALSE(std::isfinite(Convert(EntryFor("53"), -5)));
    EXPECT_FALSE(std::isfinite(Convert(EntryFor("58"), 784)));  // 2.15 * 784 < 1686
    EXPECT_TRUE(std::isfinite(Convert(EntryFor("58"), 785)));
    // Arguments outside -1..1 must give NaN rather than being clamped.
    EXPECT_TRUE(std::isnan(ArcCos(1.5)));
    EXPECT_TRUE(std::isnan(ArcCos(-1.001)));
}

// The same bits in every build, the browser's too, and the correctly rounded ones: at these
// two the C libraries' own arc tangents differ from each other or from the true value.
TEST(Calibration, ArcCosIsTheSameInEveryBuild) {
    EXPECT_EQ(ArcCos(0.51), 1.0356115365192968);
    EXPECT_EQ(ArcCos(0.812), 0.6232256666573501);
}

TEST(Calibration, ArcCosIsThePrincipalValue) {
    EXPECT_EQ(ArcCos(1.0), 0.0);
    // Away from the exact bit checks, ArcCos only needs to be within 1e-12 of the library's acos
    // across the open interval.
    for (double x = -0.999; x < 1.0; x += 0.037) {
        EXPECT_NEAR(ArcCos(x), std::acos(x), 1e-12) << x;
    }
    for (int v = -99; v <= 999; ++v) {
        for (const char* id : {"05", "25", "45"}) {
            const double angle = Convert(EntryFor(id), v);
            // The inequalities are strict, so these three angle channels never reach 0 or pi for
            // any raw value from -99 to 999.
            ASSERT_GT(angle, 0.0) << v;
            ASSERT_LT(angle, std::numbers::pi) << v;
        }
    }
}

TEST(Calibration, FiniteTableAgreesWithTheEquations) {
    for (int r = 0; r < kRowCount; ++r) {
        for (int g = 0; g < kGroupCount; ++g) {
            for (int v = 0; v < 1000; ++v) {
                // A null entry means every raw value of that position converts finitely; otherwise
                // the entry is indexed by the raw value, 0..999.
                const FiniteRawValues* finite = FiniteConversions()[r][g];
                ASSERT_EQ(finite == nullptr || (*finite)[v],
                          std::isfinite(Convert(DecodeTable[r][g], v)))
                    << r << g << " " << v;
            }
        }
    }
}

struct ValueCase {
    std::string text;
    double expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text.substr(0, 12));
}

class ReadValueCases : public testing::TestWithParam<ValueCase> {};

TEST_P(ReadValueCases, ReadsLeniently) {
    // The comparison is exact: "1.2.3" stops at the second point, "1e5" at the e, a run of 400
    // nines overflows to HUGE_VAL, and a value below the smallest double reads as 0.
    EXPECT_EQ(ReadValue(GetParam().text), GetParam().expected) << "\"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ReadValueCases,
    testing::Values(ValueCase{"123", 123}, ValueCase{" 12", 12}, ValueCase{"07?", 7},
                    ValueCase{"ABC", 0}, ValueCase{"", 0}, ValueCase{"-12", -12},
                    ValueCase{"+45", 45}, ValueCase{"1.5", 1.5}, ValueCase{".5", 0.5},
                    ValueCase{"1.2.3", 1.2}, ValueCase{"\t 9", 9}, ValueCase{"-", 0},
                    ValueCase{".", 0}, ValueCase{"+.", 0},
                    // no exponent, no radix prefix, a blank inside ends the number
                    ValueCase{"1e5", 1}, ValueCase{"0x1", 0}, ValueCase{"1 2", 1},
                    ValueCase{"- 1", 0}, ValueCase{"5\xC3\x98", 5},
                    ValueCase{std::string(400, '9'), HUGE_VAL},
                    ValueCase{"0." + std::string(400, '0') + "1", 0}));

}  // namespace
}  // namespace skellan
