#include "skellan/telemetry/receive_prefix.h"

#include <gtest/gtest.h>

#include "skellan/telemetry/missed_telemetry.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan {
namespace {

TEST(ReceivePrefix, OnlyTheTwoFormsWithAValidTime) {
    const UtcSeconds at2215 = UtcFromCivil(2026, 12, 12, 22, 15);
    const struct {
        std::string line;
        std::size_t length;  // 0: no prefix
    } cases[] = {
        {"RX (2026-12-12 22:15Z): -00468", 24},
        {"RX 435100000 : RTTY (2026-12-12 22:15Z): -00468", 41},
        {"RX 145.825 : RTTY (2026-12-12 22:15Z): ", 39},
        {"RX 7040000 : BPSK31 (2026-12-12 22:15Z): x", 41},
        {"RX (2026-12-12 22:15Z): ", 24},
        {"RX (2026-12-12 22:15Z):-00468", 0},    // the blank after the colon
        {"RX (2026-12-12 22:15): -00468", 0},    // no Z
        {"RX (2026-13-12 22:15Z): -00468", 0},   // month 13
        {"RX (2026-12-32 22:15Z): -00468", 0},   // day 32
        {"RX (2026-12-12 24:00Z): -00468", 0},   // hour 24
        {"RX (2026-12-12 2:15Z): -00468", 0},    // one hour digit
        {"TX (2026-12-12 22:15Z): -00468", 0},   // what was sent
        {"RX : RTTY (2026-12-12 22:15Z): ", 0},  // a frequency is a number
        {"RX 1.2.3 : RTTY (2026-12-12 22:15Z): ", 0},
        {"RX 435100000 : (2026-12-12 22:15Z): ", 0},  // and the mode a word
        {"RX 435100000 : R TTY (2026-12-12 22:15Z): ", 0},
        {" RX (2026-12-12 22:15Z): ", 0},
        {"rx (2026-12-12 22:15Z): ", 0},
        {"-00468-01821", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        const ReceivePrefix prefix = ParseReceivePrefix(c.line);
        EXPECT_EQ(prefix.length, c.length) << c.line;
        EXPECT_EQ(prefix.time, c.length > 0 ? at2215 : kNoTime) << c.line;
    }
}

TEST(UtcTime, CalendarArithmetic) {
    EXPECT_EQ(UtcFromCivil(1970, 1, 1, 0, 0), 0);
    EXPECT_EQ(UtcFromCivil(2000, 3, 1, 0, 0), 951868800);  // after a leap day of a 400th year
    EXPECT_EQ(UtcFromCivil(2026, 12, 12, 22, 15), 1797113700);
    EXPECT_EQ(FormatUtc(1797113700), "2026-12-12 22:15Z");
    EXPECT_EQ(FormatUtc(1797113700 + 7), "2026-12-12 22:15:07Z");
    EXPECT_EQ(FormatUtcIso(UtcFromCivil(2024, 2, 29, 23, 59)), "2024-02-29T23:59:00Z");
}

TEST(MissedTelemetry, TellsWhyNoLineWasComplete) {
    const struct {
        std::vector<std::string> lines;
        std::string startsWith;
    } cases[] = {
        {{"RYRYRY", "HI HI"}, ""},
        {{"12:15:03 rx -00468-01821-02817-03826-04839"}, "Its lines hold telemetry after a prefix"},
        {{"AQQQQQAQWERTAPPPPPAQQQQQ"}, "Its telemetry was received in letters shift"},
        {{"#2 AQWERTAQWERTAQWERTA", "x -00468-01821-02817-03826-"}, "Its telemetry was received"},
        {{"-00468-01821-02817"}, ""},  // telemetry cut short, not shifted away
    };
    for (const auto& c : cases) {
        MissedTelemetry missed;
        for (const std::string& line : c.lines) {
            missed.Line(line);
        }
        EXPECT_EQ(missed.Explanation().substr(0, c.startsWith.size()), c.startsWith)
            << c.lines.front();
        EXPECT_EQ(missed.Explanation().empty(), c.startsWith.empty()) << c.lines.front();
    }
}

}  // namespace
}  // namespace skellan
