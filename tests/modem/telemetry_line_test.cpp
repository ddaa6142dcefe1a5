#include "telemetry_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <string>

#include "skellan/modem/baudot.h"
#include "skellan/modem/decoded_text.h"

namespace skellan::modem {
namespace {

// A slot for `code`, sure by `margin` nats over every other code.
CharacterSlot Slot(int code, float margin = 40) {
    CharacterSlot slot;
    slot.code = code;
    slot.logLikelihood.fill(-margin);
    slot.logLikelihood[static_cast<std::size_t>(code)] = 0;
    slot.confidence = 1;
    return slot;
}

std::deque<CharacterSlot> Line(const std::string& text) {
    std::deque<CharacterSlot> slots;
    for (const char c : text) {
        slots.push_back(Slot(EncodeBaudot(c)->code));
    }
    slots.push_back(Slot(kCarriageReturn));
    slots.push_back(Slot(kLineFeed));
    return slots;
}

const std::string kLine = "-00468-01821-02817-03826-04839-05504-06823-07813-08831-09844";

TEST(TelemetryLine, LetsASureLineThrough) {
    const auto decision = DecideTelemetryLine(Line(kLine), 0, true);
    ASSERT_TRUE(decision);
    EXPECT_TRUE(decision->sound);
    EXPECT_EQ(decision->text, kLine);
}

// An unsure digit is marked, and so is a digit sure only among digits (the structure says a
// digit is there, but another code is as likely): an unmarked group must be right.
TEST(TelemetryLine, MarksTheDigitsInDoubt) {
    std::deque<CharacterSlot> slots = Line(kLine);
    slots[6 * 2 + 4].logLikelihood[static_cast<std::size_t>(kDigitCodes[7])] = -3;
    slots[6 * 5 + 3] = Slot(kHyphen, 1);  // group 5's first digit: a hyphen, barely
    slots[6 * 5 + 3].logLikelihood[static_cast<std::size_t>(kDigitCodes[5])] = -1;
    const auto decision = DecideTelemetryLine(slots, 0, true);
    ASSERT_TRUE(decision);
    EXPECT_FALSE(decision->sound);
    EXPECT_EQ(decision->text, "-00468-01821-028?7-03826-04839-05?04-06823-07813-08831-09844");
}

// In a withheld line, a group whose characters are not all in place (its hyphen, ids or the
// next group's hyphen read as something else: a character may have been lost or added)
// shows none of its digits, however sure each looks.
TEST(TelemetryLine, MarksAGroupOutOfPlace) {
    std::deque<CharacterSlot> slots = Line(kLine);
    slots[6 * 3 + 6] = Slot(kDigitCodes[2]);  // group 4's hyphen read as a digit
    slots[6 * 8 + 3].logLikelihood[static_cast<std::size_t>(kDigitCodes[7])] = -2;
    const auto decision = DecideTelemetryLine(slots, 0, true);
    ASSERT_TRUE(decision);
    EXPECT_FALSE(decision->sound);
    const std::string unknown(3, kUndecided);
    EXPECT_EQ(decision->text.substr(18, 12), "-03" + unknown + "-04" + unknown);
}

// Where most of a withheld line's groups are in doubt, the line came through something worse
// than the noise the levels learnt, and the groups that look sure are not stored: the row is
// not shown. Where half of them are sure, they are.
TEST(TelemetryLine, StoresNoGroupOfALineMostlyInDoubt) {
    for (const int doubtful : {5, 6}) {
        std::deque<CharacterSlot> slots = Line(kLine);
        for (int g = 0; g < doubtful; ++g) {
            slots[static_cast<std::size_t>(6 * g + 4)]
                .logLikelihood[static_cast<std::size_t>(kDigitCodes[9])] = -2;
        }
        const auto decision = DecideTelemetryLine(slots, 0, true);
        ASSERT_TRUE(decision);
        EXPECT_FALSE(decision->sound);
        const std::string lastGroup = decision->text.substr(6 * 9, 6);
        EXPECT_EQ(lastGroup, doubtful == 5 ? "-09844" : "-?9844") << doubtful;
    }
}

// How sure each of a group's digits and its hyphen are, and what the group then shows in a
// withheld line: a group shows when its three digits and its place are right together with
// at least 0.9995, and a digit of a group that does not show when it is right on its own with
// at least 0.99983.
struct GroupCase {
    const char* name;
    std::array<double, 3> digitDoubt;  // of each digit: the chance another digit was sent
    double hyphenMargin;               // nats by which another code beats the group's hyphen
    bool blankHyphen;                  // the hyphen's slot holds no character at all
    double noDigitLead;  // nats by which a code that is no digit beats the first digit's
    const char* shown;   // group 4, "-04" and its digits
};

const GroupCase kGroupCases[] = {
    {"AllSure", {0, 0, 0}, 0, false, -40, "-04839"},
    // Each digit alone would not be sure enough, but the group is.
    {"OneDigitSomewhatUnsure", {0.00035, 0, 0}, 0, false, -40, "-04839"},
    {"TwoDigitsSomewhatUnsure", {0.0002, 0.0002, 0}, 0, false, -40, "-04839"},
    // Together too doubtful: no digit is sure enough on its own either.
    {"ThreeDigitsSomewhatUnsure", {0.0002, 0.0002, 0.0002}, 0, false, -40, "-04???"},
    {"OneDigitUnsure", {0.0001, 0, 0.01}, 0, false, -40, "-0483?"},
    // A hyphen barely read as something else: a noisy character, not a lost one.
    {"HyphenBarelyMisread", {0, 0, 0}, 2, false, -40, "-04839"},
    {"HyphenClearlyAnotherCharacter", {0, 0, 0}, 25, false, -40, "-04???"},
    {"HyphenMissing", {0.00035, 0, 0}, 0, true, -40, "-04839"},
    // A digit's bits that speak for a code that cannot be there: however clear among the
    // digits, the digit is no surer than its character is of being a digit at all.
    {"FirstDigitReadAsNoDigit", {0, 0, 0}, 0, false, 2, "-04?39"},
    {"FirstDigitMostlyADigit", {0, 0, 0}, 0, false, -1, "-04839"},
};

class TelemetryGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(TelemetryGroup, ShowsAGroupWhenItIsSureAsAWhole) {
    const GroupCase& c = GetParam();
    std::deque<CharacterSlot> slots = Line(kLine);
    slots[6 * 9 + 3].logLikelihood[static_cast<std::size_t>(kDigitCodes[1])] = -1;  // withheld
    const int sent[3] = {8, 3, 9};
    for (std::size_t i = 0; i < 3; ++i) {
        if (c.digitDoubt[i] > 0) {
            // Another digit as likely as the doubt says, among the ten.
            slots[6 * 4 + 3 + i].logLikelihood[static_cast<std::size_t>(
                kDigitCodes[static_cast<std::size_t>((sent[i] + 1) % 10)])] =
                static_cast<float>(std::log(c.digitDoubt[i] / (1 - c.digitDoubt[i])));
        }
    }
    slots[6 * 4 + 3].logLikelihood[static_cast<std::size_t>(kLettersShift)] =
        static_cast<float>(c.noDigitLead);
    CharacterSlot& hyphen = slots[6 * 4];
    if (c.blankHyphen) {
        hyphen = CharacterSlot{.blank = true};
    } else if (c.hyphenMargin > 0) {
        hyphen = Slot(kDigitCodes[5]);
        hyphen.logLikelihood[static_cast<std::size_t>(kHyphen)] =
            static_cast<float>(-c.hyphenMargin);
    }
    const auto decision = DecideTelemetryLine(slots, 0, true);
    ASSERT_TRUE(decision);
    EXPECT_FALSE(decision->sound);
    EXPECT_EQ(decision->text.substr(6 * 4, 6), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Groups, TelemetryGroup, testing::ValuesIn(kGroupCases),
                         [](const testing::TestParamInfo<GroupCase>& info) {
                             return info.param.name;
                         });

TEST(TelemetryLine, FindsNoLineInChatter) {
    EXPECT_FALSE(DecideTelemetryLine(Line("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890 "
                                          "HI HI"),
                                     0, true));
}

}  // namespace
}  // namespace skellan::modem
