#include "telemetry_line.h"

#include <gtest/gtest.h>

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

TEST(TelemetryLine, FindsNoLineInChatter) {
    EXPECT_FALSE(DecideTelemetryLine(Line("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890 "
                                          "HI HI"),
                                     0, true));
}

}  // namespace
}  // namespace skellan::modem
