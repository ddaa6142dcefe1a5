/*
 * Checks the header line the receiver writes at the top of its log: format, source kind, source
 * name and start, and parsing that line back into those parts. Parsing refuses any near-miss and
 * still accepts another version string. The header is also fed through the normal decoder, where
 * it must pass as one more line that is not telemetry.
 */
#include "skellan/telemetry/receiver_log_header.h"

#include <gtest/gtest.h>

#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/utc_time.h"
#include "skellan/version.h"
#include "test_support.h"

namespace skellan {
namespace {

using Source = ReceiverLogHeader::Source;

// A start of kNoTime is written as "unknown"; because the start is looked for from the right, a
// name containing " | start " still parses back whole, and an empty name leaves two blanks.
TEST(ReceiverLogHeader, FormatsAndParsesBack) {
    const UtcSeconds start = UtcFromCivil(2026, 12, 12, 22, 15, 0);
    const struct {
        Source kind;
        std::string source;
        UtcSeconds start;
        std::string line;
    } cases[] = {
        {Source::Recording, "pass.wav", start,
         "Skellan receiver " SKELLAN_VERSION " | recording pass.wav | start 2026-12-12 22:15:00Z"},
        {Source::Recording, "pass.wav", kNoTime,
         "Skellan receiver " SKELLAN_VERSION " | recording pass.wav | start unknown"},
        {Source::Listening, "Built-in Audio Analog Stereo", start + 3,
         "Skellan receiver " SKELLAN_VERSION
         " | listening Built-in Audio Analog Stereo | start 2026-12-12 22:15:03Z"},
        // A name may hold anything, the separator too: the start is found from the right.
        {Source::Recording, "a | start b.wav", kNoTime,
         "Skellan receiver " SKELLAN_VERSION " | recording a | start b.wav | start unknown"},
        {Source::Listening, "", start,
         "Skellan receiver " SKELLAN_VERSION " | listening  | start 2026-12-12 22:15:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatReceiverLogHeader(c.kind, c.source, c.start), c.line);
        const std::optional<ReceiverLogHeader> parsed = ParseReceiverLogHeader(c.line);
        ASSERT_TRUE(parsed) << c.line;
        EXPECT_EQ(parsed->version, SKELLAN_VERSION);
        EXPECT_EQ(parsed->kind, c.kind) << c.line;
        EXPECT_EQ(parsed->source, c.source) << c.line;
        EXPECT_EQ(parsed->start, c.start) << c.line;
    }
    // A line break in a name becomes blanks, one per character ("\r\n" gives two), so the header
    // stays a single line.
    EXPECT_EQ(FormatReceiverLogHeader(Source::Recording, "two\r\nlines.wav", kNoTime),
              "Skellan receiver " SKELLAN_VERSION " | recording two  lines.wav | start unknown");
}

// Each line breaks one rule: letter case, a missing start or source part, an unknown kind, a start
// without seconds or with an impossible field, a trailing or leading blank, or an empty version.
TEST(ReceiverLogHeader, OtherLinesAreNoHeader) {
    for (const char* line : {
             "",
             "Skellan",
             "skellan receiver 1.2 | recording pass.wav | start unknown",
             "Skellan receiver 1.2 | recording pass.wav",
             "Skellan receiver 1.2 | playing pass.wav | start unknown",
             "Skellan receiver 1.2 | recording pass.wav | start 2026-12-12 22:15Z",
             "Skellan receiver 1.2 | recording pass.wav | start 2026-13-12 22:15:00Z",
             "Skellan receiver 1.2 | recording pass.wav | start 2026-12-12 22:15:60Z",
             "Skellan receiver 1.2 | recording pass.wav | start unknown ",
             "Skellan receiver  | recording pass.wav | start unknown",
             "Skellan receiver 1.2 | start unknown",
             " Skellan receiver 1.2 | recording pass.wav | start unknown",
         }) {
        EXPECT_FALSE(ParseReceiverLogHeader(line)) << line;
    }
    // A version other than this one is still a header.
    EXPECT_EQ(
        ParseReceiverLogHeader("Skellan receiver 2.0 | listening hw | start unknown")->version,
        "2.0");
}

// Even a source name of 80 hyphens does not make the header a complete telemetry line, so decoding
// a log of the header plus one row 1 line counts one complete line and one sample in Channels[6].
TEST(ReceiverLogHeader, IsAnOrdinaryLineToTheLogReader) {
    const std::string line = FormatReceiverLogHeader(Source::Recording, std::string(80, '-'),
                                                     UtcFromCivil(2026, 12, 12, 22, 15, 0));
    EXPECT_FALSE(IsCompleteLine(line));
    test::TempDir dir;
    const std::string log = dir.File("pass.wav.txt");
    test::WriteFile(log, line + "\r\n" + test::TelemetryLine(1, {0, 760}) + "\r\n");
    const Module1 module = test::DecodedFresh(log);
    EXPECT_EQ(module.CompleteLineCount, 1);
    EXPECT_EQ(module.Channels[6].Count, 1);
}

}  // namespace
}  // namespace skellan
