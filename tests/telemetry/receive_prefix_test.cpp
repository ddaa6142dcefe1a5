/*
 * Tests the parsing and writing of receive-log line prefixes, the UTC calendar helpers they use,
 * the reading of UTC times out of file names and tags, and MissedTelemetry's explanation of why a
 * log gave no complete line. ParseReceivePrefix returns the prefix length, with 0 for no prefix,
 * plus either a UTC time or an offset from an unknown start. FormatReceivePrefix writes those same
 * forms, and the round trip is checked. MissedTelemetry is fed lines one by one with Line before
 * Explanation is read.
 */
#include "skellan/telemetry/receive_prefix.h"

#include <gtest/gtest.h>

#include "skellan/telemetry/missed_telemetry.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan {
namespace {

// A prefix is "RX (time): " or "RX frequency : mode (time): ", and its length runs through the
// blank after the colon: "RX (2026-12-12 22:15Z): " is 24 characters, and the frequency form with
// 435100000 and RTTY is 41.
TEST(ReceivePrefix, OnlyTheTwoFormsWithAValidTime) {
    // Every accepted case carries this same minute, so one expected time serves them all.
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
    // A rejected line must give both length 0 and kNoTime.
    for (const auto& c : cases) {
        const ReceivePrefix prefix = ParseReceivePrefix(c.line);
        EXPECT_EQ(prefix.length, c.length) << c.line;
        EXPECT_EQ(prefix.time, c.length > 0 ? at2215 : kNoTime) << c.line;
    }
}

// The forms Skellan's receiver writes: with seconds, or the time since an unknown start.
TEST(ReceivePrefix, SecondsAndOffsetsAsTheReceiverWritesThem) {
    // Offsets are hours:minutes:seconds after '+': 0:12:34 is 754 seconds and 123:00:01 is 123 ×
    // 3600 + 1 = 442801. An offset is -1 whenever the line carries none, and it is accepted only
    // in the short form without a frequency.
    const UtcSeconds at221507 = UtcFromCivil(2026, 12, 12, 22, 15, 7);
    const struct {
        std::string line;
        std::size_t length;
        UtcSeconds time;
        std::int64_t offset;
    } cases[] = {
        {"RX (2026-12-12 22:15:07Z): -00468", 27, at221507, -1},
        {"RX 435100000 : RTTY (2026-12-12 22:15:07Z): ", 44, at221507, -1},
        {"RX (2026-12-12 22:15:60Z): -00468", 0, kNoTime, -1},
        {"RX (2026-12-12 22:15:7Z): -00468", 0, kNoTime, -1},
        {"RX (+0:12:34): -00468", 15, kNoTime, 754},
        {"RX (+123:00:01): ", 17, kNoTime, 442801},
        {"RX (+1234:00:01): ", 0, kNoTime, -1},
        {"RX (+0:60:00): ", 0, kNoTime, -1},
        // A broken offset followed by a timestamp is neither.
        {"RX (+1(2026-12-12 22:15:07Z): ", 0, kNoTime, -1},
        {"RX (+1:0(2026-12-12 22:15:07Z): ", 0, kNoTime, -1},
        {"RX (0:12:34): ", 0, kNoTime, -1},
        {"RX 435100000 : RTTY (+0:12:34): ", 0, kNoTime, -1},
    };
    for (const auto& c : cases) {
        const ReceivePrefix prefix = ParseReceivePrefix(c.line);
        EXPECT_EQ(prefix.length, c.length) << c.line;
        EXPECT_EQ(prefix.time, c.time) << c.line;
        EXPECT_EQ(prefix.offset, c.offset) << c.line;
    }
    const UtcSeconds at2215 = UtcFromCivil(2026, 12, 12, 22, 15);
    // Fractional seconds are cut, not rounded: 7.9 gives :07 and 754.5 gives 12:34; 36000 seconds
    // gives a two-digit hour.
    EXPECT_EQ(FormatReceivePrefix(at2215, 7.9), "RX (2026-12-12 22:15:07Z): ");
    EXPECT_EQ(FormatReceivePrefix(at2215, 0.2), "RX (2026-12-12 22:15:00Z): ");
    EXPECT_EQ(FormatReceivePrefix(kNoTime, 754.5), "RX (+0:12:34): ");
    EXPECT_EQ(FormatReceivePrefix(kNoTime, 36000), "RX (+10:00:00): ");
    // Both written forms must parse back to their full length.
    for (const UtcSeconds start : {at2215, kNoTime}) {
        const std::string prefix = FormatReceivePrefix(start, 3599);
        EXPECT_EQ(ParseReceivePrefix(prefix).length, prefix.size()) << prefix;
    }
}

// 2000-03-01 at midnight is 951868800 seconds after the epoch. FormatUtc drops zero seconds but
// writes seven of them, while FormatUtcIso always writes seconds and a T.
TEST(UtcTime, CalendarArithmetic) {
    EXPECT_EQ(UtcFromCivil(1970, 1, 1, 0, 0), 0);
    EXPECT_EQ(UtcFromCivil(2000, 3, 1, 0, 0), 951868800);  // after a leap day of a 400th year
    EXPECT_EQ(UtcFromCivil(2026, 12, 12, 22, 15), 1797113700);
    EXPECT_EQ(FormatUtc(1797113700), "2026-12-12 22:15Z");
    EXPECT_EQ(FormatUtc(1797113700 + 7), "2026-12-12 22:15:07Z");
    EXPECT_EQ(FormatUtcIso(UtcFromCivil(2024, 2, 29, 23, 59)), "2024-02-29T23:59:00Z");
}

// A time is taken from text only when a UTC mark (Z, z, UTC, utc or +00:00) follows it. The date
// may be compact or dashed and the time may be joined by '_', '-', 'T', a space or '.'. A missing
// mark, another offset, a bare date, an impossible field, a digit just before the date or a letter
// right after the Z all give kNoTime.
TEST(UtcTime, TakenFromANameOrTagOnlyWhenMarkedUtc) {
    const UtcSeconds at221507 = UtcFromCivil(2026, 12, 12, 22, 15, 7);
    const UtcSeconds at2215 = UtcFromCivil(2026, 12, 12, 22, 15);
    const struct {
        std::string text;
        UtcSeconds time;
    } cases[] = {
        {"pass_20261212_221507Z_145975000Hz_AF.wav", at221507},
        {"ao7-20261212-2215Z.wav", at2215},
        {"2026-12-12T22:15:07Z", at221507},
        {"2026-12-12 22-15-07 UTC.flac", at221507},
        {"rec_2026-12-12_22.15_utc.ogg", at2215},
        {"2026-12-12T22:15:07+00:00", at221507},
        {"take 2 of 20261212T221507z.wav", at221507},
        {"pass_20261212_221507.wav", kNoTime},  // a local time of some place
        {"2026-12-12T22:15:07+01:00", kNoTime},
        {"2026-12-12", kNoTime},  // a day is not a start
        {"20261312_221507Z", kNoTime},
        {"20261212_241507Z", kNoTime},
        {"120261212_221507Z", kNoTime},  // part of a longer number
        {"20261212_221507Zulu", kNoTime},
        {"", kNoTime},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UtcTimeInText(c.text), c.time) << c.text;
    }
}

// Explanation is empty when no reason applies and otherwise starts with the expected sentence; the
// checks compare only its start.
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
        // For an empty startsWith this check always passes, so the emptiness check after it
        // carries those cases.
        EXPECT_EQ(missed.Explanation().substr(0, c.startsWith.size()), c.startsWith)
            << c.lines.front();
        EXPECT_EQ(missed.Explanation().empty(), c.startsWith.empty()) << c.lines.front();
    }
}

}  // namespace
}  // namespace skellan
