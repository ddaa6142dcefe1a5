/*
 * Checks ParseUtcTime on the date and time forms it accepts and on a long list of near-misses, and
 * checks that IsCivilTime knows every month's length in leap and common years. With endOfDay set,
 * a time names the last second of the span it gives instead of the first.
 */
#include "skellan/telemetry/utc_time.h"

#include <gtest/gtest.h>

namespace skellan {
namespace {

// A bare date spans a day (first second plus 86399) and a time without seconds spans a minute
// (plus 59); with seconds both modes agree. A 23:59:60 on 2016-12-31 gives the next minute's first
// second, and times before 1970 are negative.
TEST(ParseUtcTimeTest, TakesADateWithOrWithoutItsTime) {
    const UtcSeconds day = UtcFromCivil(2026, 12, 12, 0, 0);
    const UtcSeconds minute = UtcFromCivil(2026, 12, 12, 22, 15);
    const struct {
        const char* text;
        UtcSeconds start, end;  // without and with endOfDay
    } cases[] = {
        {"2026-12-12", day, day + 86399},
        {"2026-12-12 22:15", minute, minute + 59},
        {"2026-12-12T22:15", minute, minute + 59},
        {"2026-12-12T22:15Z", minute, minute + 59},
        {"2026-12-12 22:15Z", minute, minute + 59},
        {"2026-12-12T22:15:07Z", minute + 7, minute + 7},
        {"2026-12-12T22:15:07", minute + 7, minute + 7},
        {"2024-02-29", UtcFromCivil(2024, 2, 29, 0, 0), UtcFromCivil(2024, 3, 1, 0, 0) - 1},
        {"2000-02-29T00:00", UtcFromCivil(2000, 2, 29, 0, 0), UtcFromCivil(2000, 2, 29, 0, 0) + 59},
        {"1969-12-31T23:59:59Z", -1, -1},
        {"2016-12-31T23:59:60Z", UtcFromCivil(2017, 1, 1, 0, 0), UtcFromCivil(2017, 1, 1, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseUtcTime(c.text), c.start);
        EXPECT_EQ(ParseUtcTime(c.text, true), c.end);
    }
}

// Refused are impossible dates and times, second 61 anywhere and 60 at 22:15, single-digit or
// missing fields, signs, other separators, fractions, offsets and any blank or text around the
// time.
TEST(ParseUtcTimeTest, RefusesImpossibleDatesAndAnythingAroundThem) {
    for (const char* text : {"2026-02-31",
                             "2026-02-29",
                             "1900-02-29",
                             "2026-04-31",
                             "2026-13-01",
                             "2026-00-10",
                             "2026-12-00",
                             "2026-12-12T24:00",
                             "2026-12-12T23:60",
                             "2026-12-12T23:59:61",
                             "2026-12-12T22:15:60",
                             "2026-12-12junk",
                             "2026-12-12T22:15junk",
                             "2026-12-12T22:15:07ZZ",
                             "2026-12-12 ",
                             " 2026-12-12",
                             "2026-12-12  22:15",
                             "2026-12-12T22",
                             "2026-12-12T22:5",
                             "2026-12-12T22:15:7",
                             "2026-12-12Z",
                             "+2026-12-12",
                             "-2026-12-12",
                             "2026-+1-12",
                             "2026-1-12",
                             "26-12-12",
                             "20261212",
                             "2026/12/12",
                             "2026-12-12T-1:15",
                             "2026-12-12x22:15",
                             "",
                             "yesterday",
                             "2026-12-12T22:15:07.5Z",
                             "2026-12-12T22:15+00:00"}) {
        // A refused text must be refused in both modes.
        EXPECT_EQ(ParseUtcTime(text), std::nullopt) << text;
        EXPECT_EQ(ParseUtcTime(text, true), std::nullopt) << text;
    }
}

// 1900 is a century year that is not a leap year and 2000 is one that is, so both leap rules are
// exercised.
TEST(IsCivilTimeTest, KnowsTheLengthOfEveryMonth) {
    const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (const int year : {1900, 2000, 2024, 2026}) {
        // This shortcut is right for the four years tested, not as a general leap rule.
        const bool leap = year % 4 == 0 && year != 1900;
        for (int month = 1; month <= 12; ++month) {
            const int last = days[month - 1] + (month == 2 && leap ? 1 : 0);
            // The last day of each month is accepted and the day after it is refused.
            EXPECT_TRUE(IsCivilTime(year, month, last, 0, 0)) << year << "-" << month;
            EXPECT_FALSE(IsCivilTime(year, month, last + 1, 0, 0)) << year << "-" << month;
        }
    }
}

}  // namespace
}  // namespace skellan
