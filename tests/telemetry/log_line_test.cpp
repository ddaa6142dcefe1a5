/*
 * Checks how a raw telemetry line is turned into columns and judged. LineColumns gives one
 * character per column: it reads the bytes as UTF-8 when the whole line is valid UTF-8 and as
 * Windows-1252 otherwise, and it turns a slashed zero into the digit 0. IsCompleteLine then checks
 * the separator columns of that text. VoteRow picks the row each group and the row mark vote for,
 * and the randomised test holds it to PlainVote, a slow copy of the same rule.
 * AppendWithZeroReplaced does the zero replacement while leaving each line in its own encoding.
 */
#include "skellan/telemetry/log_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "test_support.h"

namespace skellan {
namespace {

// A row 0 line that all the separator and encoding tests below damage one column at a time; each
// group's first two characters are the row digit and the group digit, so its second and third
// characters are both '0'.
const std::string kRow0 = test::TelemetryLine(0, {500, 100, 0, 0, 0, 0, 0, 0, 0, 0});

// Decodes the line into columns first, so the tests see the encoding handling as well as the
// separator check.
bool Complete(const std::string& line) {
    return IsCompleteLine(LineColumns(line).text());
}

// Hyphens are required only at columns 1, 7, 13, 19 and 55; the separators between them may hold
// anything. Fifty-five columns end on the last required hyphen, so they are enough and 54 are not.
TEST(CompleteLine, OnlyTheFiveTestedSeparatorsMatter) {
    EXPECT_TRUE(Complete(kRow0));
    std::string others = kRow0;
    // Columns are counted from 1, so column c is byte c - 1 in this plain ASCII line.
    for (int column : {25, 31, 37, 43, 49}) {
        others[column - 1] = 'x';
    }
    EXPECT_TRUE(Complete(others));
    for (int column : {1, 7, 13, 19, 55}) {
        std::string broken = kRow0;
        broken[column - 1] = '+';
        EXPECT_FALSE(Complete(broken)) << column;
    }
    // Cutting after column 55 keeps every required separator, while cutting after 54 loses the
    // last one.
    EXPECT_TRUE(Complete(kRow0.substr(0, 55)));
    EXPECT_FALSE(Complete(kRow0.substr(0, 54)));
    EXPECT_FALSE(Complete(""));
}

// A slashed zero at column 7 is read as the digit 0 and no longer as the separator hyphen,
// whichever encoding it arrives in.
TEST(CompleteLine, SlashedZeroIsReplacedInEitherEncoding) {
    // Column 7 holding "Ø" becomes "0", so the line is not complete.
    std::string utf8 = kRow0;
    // One byte becomes two here, yet the decoded text still has the zero at column 7.
    utf8.replace(6, 1, "\xC3\x98");
    EXPECT_FALSE(Complete(utf8));
    std::string windows1252 = kRow0;
    windows1252[6] = '\xD8';
    EXPECT_FALSE(Complete(windows1252));

    // Elsewhere "Ø" reads as the digit 0, and a UTF-8 "Ø" takes one column, not two.
    std::string zeros = kRow0;
    // The two '0' characters of group 0 become four UTF-8 bytes, and decoding brings back exactly
    // kRow0, so each two-byte zero counts as one column.
    zeros.replace(1, 2, "\xC3\x98\xC3\x98");
    EXPECT_EQ(LineColumns(zeros).text(), kRow0);
    std::string zeros1252 = kRow0;
    zeros1252[1] = zeros1252[2] = '\xD8';
    EXPECT_EQ(LineColumns(zeros1252).text(), kRow0);
    // The small letter ø is left alone.
    std::string small = kRow0;
    small.replace(1, 1, "\xC3\xB8");
    // ø is not taken for a zero; it becomes kOtherCharacter at its column.
    EXPECT_EQ(LineColumns(small).text()[1], kOtherCharacter);
}

// Column positions come from decoded characters, so how the bytes are read decides where column 55
// falls.
TEST(CompleteLine, ColumnsCountCharactersNotBytes) {
    // Two-byte characters before column 55 shift the bytes but not the columns.
    std::string utf8 = kRow0;
    // Byte 25 is column 26, the first digit of group 4, so replacing it touches no separator.
    utf8.replace(25, 1, "\xC3\xA9");  // "é" in place of a hyphen at column 26
    EXPECT_TRUE(Complete(utf8));
    // The same bytes in a line that is not valid UTF-8 are Windows-1252: two characters,
    // which moves column 55's hyphen to column 56.
    std::string mixed = utf8 + "\xFF";
    EXPECT_FALSE(Complete(mixed));
    EXPECT_TRUE(IsUtf8(utf8));
    EXPECT_FALSE(IsUtf8(mixed));
}

// Accepts well-formed multi-byte characters and refuses each sequence that breaks the strict UTF-8
// rules, including a truncated one and stray bytes.
TEST(Utf8, RejectsWhatIsNotStrictUtf8) {
    EXPECT_TRUE(IsUtf8("plain \xE2\x82\xAC \xF0\x9F\x9B\xB0"));
    for (const char* bad :
         {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\x80", "\xFF"}) {
        EXPECT_FALSE(IsUtf8(bad)) << bad;
    }
}

// One parameterised case: the name becomes the test name and row is what VoteRow must return, -1
// for no row.
struct RowCase {
    std::string name;
    std::string line;
    int row;
};

// gtest prints a parameter this way, so failures show the case name rather than the raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}

// Group g occupies five columns starting at index 1 + 6g; group 8's slot, index 49 to 53, is also
// where the row mark is read.
std::string WithGroup(std::string line, int group, const std::string& text) {
    line.replace(1 + 6 * group, 5, text);
    return line;
}

class RowRecognition : public testing::TestWithParam<RowCase> {};

// Votes on the decoded columns, the same path the decoder takes.
TEST_P(RowRecognition, FollowsTheVotes) {
    EXPECT_EQ(VoteRow(LineColumns(GetParam().line).text()).row, GetParam().row);
}

// Every group of this line starts with row digit 3, so all ten groups vote for row 3.
const std::string kRow3 = test::TelemetryLine(3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});

// Worked counts: MajorityWins moves groups 0 and 1 to row 1, leaving row 3 ahead by 8 to 2;
// TieMeansNoRow moves groups 0 to 4, giving both rows 5 votes; "31000" in group 0's slot names
// group 1, so it casts no vote; a row mark "r0000" in group 8's slot votes once, since its second
// digit is 0 and not 8.
INSTANTIATE_TEST_SUITE_P(
    Lines, RowRecognition,
    testing::Values(
        RowCase{"AllGroupsOfRow3", kRow3, 3}, RowCase{"EachRow", test::TelemetryLine(5, {}), 5},
        RowCase{"RowMarkAloneDecides", std::string(49, '-') + "20000", 2},
        RowCase{"RowMarkVotesWithTheGroups", WithGroup(kRow3, 8, "30000"), 3},
        RowCase{"MajorityWins", WithGroup(WithGroup(kRow3, 0, "10123"), 1, "11456"), 3},
        RowCase{"TieMeansNoRow",
                WithGroup(WithGroup(WithGroup(WithGroup(WithGroup(kRow3, 0, "10000"), 1, "11000"),
                                              2, "12000"),
                                    3, "13000"),
                          4, "14000"),
                -1},
        RowCase{"RowSixDoesNotExist", test::TelemetryLine(6, {}), -1},
        RowCase{"IdMustNameItsOwnGroup", WithGroup(std::string(60, '-'), 0, "31000"), -1},
        RowCase{"NoVotes", std::string(60, '-'), -1}),
    [](const testing::TestParamInfo<RowCase>& info) { return info.param.name; });

// The row rule written as plainly as possible, to check the fast paths against.
RowVote PlainVote(std::string_view columns) {
    // votes counts group and row-mark votes for rows 0 to 5; groups holds, per row, one bit for
    // each group that voted for it.
    int votes[6] = {};
    unsigned groups[6] = {};
    for (int g = 0; g < 10; ++g) {
        // Group g's row digit sits at index 1 + 6g and its group digit right after it.
        const std::size_t id = 1 + 6 * static_cast<std::size_t>(g);
        // A group votes only when both digits are present, the row digit is 0 to 5 and the next
        // digit names this group; a cut line simply loses its later votes.
        if (id + 1 < columns.size() && columns[id] >= '0' && columns[id] <= '5' &&
            columns[id + 1] == '0' + g) {
            ++votes[columns[id] - '0'];
            groups[columns[id] - '0'] |= 1u << g;
        }
    }
    // The row mark is "r0000" at index 49 and needs at least 54 columns; it adds a vote but no
    // group bit.
    for (int r = 0; r < 6; ++r) {
        if (columns.size() >= 54 &&
            columns.substr(49, 5) == std::string(1, char('0' + r)) + "0000") {
            ++votes[r];
        }
    }
    const int most = *std::max_element(votes, votes + 6);
    // No votes at all, or two rows sharing the highest count, give the default RowVote, which the
    // cases above expect to carry row -1.
    if (most == 0 || std::count(votes, votes + 6, most) > 1) {
        return {};
    }
    // The highest count is unique here, so the first row holding it is the winner.
    const int row = static_cast<int>(std::find(votes, votes + 6, most) - votes);
    return {row, groups[row]};
}

// A fixed seed keeps the 20000 damaged lines the same on every run; the alphabet is all ASCII, so
// bytes are columns and VoteRow can take the line as it is.
TEST(RowRecognition, AgreesWithThePlainRuleOnDamagedLines) {
    std::mt19937 random(7);
    // '0' appears five times in the alphabet, so damage often writes the zeros a row mark or row
    // digit 0 is made of.
    const std::string alphabet = "0123456789-0000 ";
    for (int n = 0; n < 20000; ++n) {
        std::string line = test::TelemetryLine(static_cast<int>(random() % 6), {});
        // Up to five random characters are overwritten on each line.
        for (int damage = static_cast<int>(random() % 6); damage > 0; --damage) {
            line[random() % line.size()] = alphabet[random() % alphabet.size()];
        }
        if (random() % 8 == 0) {
            // One line in eight is also cut to a random shorter length, possibly empty, to reach
            // the length checks.
            line.resize(random() % line.size());
        }
        const RowVote fast = VoteRow(line);
        const RowVote plain = PlainVote(line);
        ASSERT_EQ(fast.row, plain.row) << line;
        ASSERT_EQ(fast.groups, plain.groups) << line;
    }
}

// Replacement appends after what the output already holds, so every expected text starts with the
// "x" the lambda begins with.
TEST(ZeroReplacement, KeepsEachLinesOwnEncoding) {
    const auto replaced = [](const std::string& line) {
        std::string out = "x";
        AppendWithZeroReplaced(out, line);
        return out;
    };
    // The UTF-8 line gets single-byte zeros and keeps é as two UTF-8 bytes; the Windows-1252 line
    // keeps its one-byte é.
    EXPECT_EQ(replaced("-\xC3\x98\xC3\x98 caf\xC3\xA9"), "x-00 caf\xC3\xA9");
    EXPECT_EQ(replaced("-\xD8\xD8 caf\xE9"), "x-00 caf\xE9");
    // In a UTF-8 line a D8 byte is part of another character and stays.
    EXPECT_EQ(replaced("\xD8\xA7\xC3\xB8"), "x\xD8\xA7\xC3\xB8");
    // A line with nothing to replace is appended unchanged.
    EXPECT_EQ(replaced("plain"), "xplain");
}

}  // namespace
}  // namespace skellan
