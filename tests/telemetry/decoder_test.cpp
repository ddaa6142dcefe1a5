/*
 * Tests of the log decoder: each case writes bytes to a file in a temporary directory, sets the
 * channels up and runs DecodeLog through the Decoder fixture, then checks the samples in Module1
 * and what the recording display was told. The cases cover how the groups of a row reach channels
 * in DecodeTable order, encodings and line ends, prefixed receive lines, the receiver's withheld
 * lines, garbled fields, undefined conversions, full histories, failed reads and refused files.
 * The fixture's module and display outlive each Decode call, so a second decode in one test adds
 * to the first one's samples unless the case resets module.
 */
#include "skellan/telemetry/decoder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>

#include "skellan/telemetry/calibration.h"
#include "skellan/telemetry/number_format.h"
#include "skellan/telemetry/utc_time.h"
#include "test_support.h"

namespace skellan {
namespace {

using test::Frame;
using test::FrameValues;
using test::TelemetryLine;

class Decoder : public testing::Test {
  protected:
    // Opens a log as the Open command does.
    std::optional<FileError> Decode(const std::string& bytes,
                                    const std::string& name = "pass.txt") {
        // DecodeLog takes the path from module.CurrentLogPath, so the path is set before the bytes
        // are written and decoded.
        module.CurrentLogPath = dir.File(name);
        test::WriteFile(module.CurrentLogPath, bytes);
        // InitChannels runs on every call; SecondLogAppendsAndFirstSamplesStay shows that samples
        // of an earlier decode stay after it.
        InitChannels(module, display);
        return DecodeLog(module, display);
    }

    test::TempDir dir;
    Module1 module;
    test::RecordingDisplay display;
};

TEST_F(Decoder, RowZeroLineFeedsChannelsZeroAndOne) {
    // Each group is a hyphen, a two-digit id and a three-digit value: "-00500" is id 00 with 500,
    // and "-01100" is id 01 with 100. The eight "-xx123" groups have ids that are not digits, and
    // no other channel gets a sample from them.
    std::string line = "-00500-01100";
    for (int g = 2; g < 10; ++g) {
        line += "-xx123";
    }
    ASSERT_FALSE(Decode(line + "\r\n"));
    ASSERT_EQ(module.Channels[0].Count, 1);
    ASSERT_EQ(module.Channels[1].Count, 1);
    // Traced: 6.756 / 500 = 0.013512, and 0.001271 - 0.013512 = -0.012241, whose inverse is about
    // -81.69; adding 95.79 gives about 14.10.
    EXPECT_EQ(module.Channels[0].Sample(1), 1.0 / (0.001271 - 6.756 / 500) + 95.79);
    // 2.191 * 100 = 219.1, so the sample is 1775.9.
    EXPECT_EQ(module.Channels[1].Sample(1), 1995 - 2.191 * 100);
    for (int i = 2; i < kChannelCount; ++i) {
        EXPECT_EQ(module.Channels[i].Count, 0) << i;
    }
}

TEST_F(Decoder, OneFrameFeedsEveryChannelInTableOrder) {
    const auto values = FrameValues();
    // "RYRYRY" and the trailing "73" are not telemetry, so only the frame's six lines count; "73"
    // becomes the current line.
    ASSERT_FALSE(Decode("RYRYRY\r\n" + Frame(values) + "73\r\n"));

    // Channel 1 from "01", "06", "21", "26", "41", "46", in that order.
    const int raw[] = {values[0][1], values[0][6], values[2][1],
                       values[2][6], values[4][1], values[4][6]};
    ASSERT_EQ(module.Channels[1].Count, 6);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(module.Channels[1].Sample(k + 1), 1995 - 2.191 * raw[k]) << k;
    }
    // The group-8 channels get their samples too.
    EXPECT_EQ(module.Channels[13].Count, 1);
    EXPECT_EQ(module.Channels[24].Count, 1);
    EXPECT_EQ(module.Channels[32].Count, 1);
    // Channel 6 takes groups "11" and "51", so one frame gives it two samples.
    EXPECT_EQ(module.Channels[6].Count, 2);
    EXPECT_EQ(module.Channels[16].Count, 3);

    EXPECT_EQ(display.status, module.CurrentLogPath + "   (6 complete lines)");
    for (int i = 0; i < kChannelCount; ++i) {
        // Each box shows the channel's first sample, not its latest one.
        EXPECT_EQ(display.values[i], FormatValue(module.Channels[i].Sample(1))) << i;
    }
    EXPECT_EQ(display.values[6], "14.51");  // 0.01 * 811 + 6.4
    ASSERT_GE(display.calls.size(), 2u);
    // The decode ends by selecting channel 6 and then showing it.
    EXPECT_EQ(display.calls[display.calls.size() - 2], "SelectChannel 6");
    EXPECT_EQ(display.calls.back(), "ShowChannel 6");
    EXPECT_EQ(module.CurrentLine, "73");
}

TEST_F(Decoder, EncodingsAndLineEndsDecodeAlike) {
    const std::string plain = Frame(FrameValues());
    ASSERT_FALSE(Decode(plain));
    // The plain CR LF decode is the reference that every variant below must match.
    Module1 reference = module;

    // In the Windows-1252 and UTF-8 variants each '0' becomes Ø, one byte in the first and two in
    // the second, which also starts with a byte-order mark.
    std::string lf, windows1252, utf8 = "\xEF\xBB\xBF";
    for (char c : plain) {
        if (c != '\r') {
            lf += c;
        }
        windows1252 += c == '0' ? '\xD8' : c;
        utf8 += c == '0' ? std::string("\xC3\x98") : std::string(1, c);
    }
    // Removing every LF from the plain text leaves lines that end in a lone CR.
    std::string lone = plain;
    std::erase(lone, '\n');
    for (const std::string& variant : {lf, lone, windows1252, utf8}) {
        // The module is reset so that each variant's counts are compared with the reference and
        // not added to it.
        module = Module1();
        ASSERT_FALSE(Decode(variant));
        for (int i = 0; i < kChannelCount; ++i) {
            ASSERT_EQ(module.Channels[i].Count, reference.Channels[i].Count) << i;
            ASSERT_EQ(module.Channels[i].Values, reference.Channels[i].Values) << i;
        }
        EXPECT_EQ(display.status, module.CurrentLogPath + "   (6 complete lines)");
    }
}

TEST_F(Decoder, ReceiveLogDecodesAsThePlainLogWithTimes) {
    const std::string plain =
        "HI HI\r\n" + Frame(FrameValues()) + "QRM\r\n" + Frame(FrameValues(7));
    // The plain log has two frames among chatter, so it decodes to 12 complete lines, the same
    // count the receive log must reach.
    ASSERT_FALSE(Decode(plain, "plain.txt"));
    const Module1 reference = module;

    module = Module1();
    ASSERT_FALSE(Decode(test::ReceiveLog(plain), "rx.txt"));
    EXPECT_EQ(display.status, dir.File("rx.txt") + "   (12 complete lines)");
    EXPECT_EQ(display.note, "");
    // The decoded log is listed once, and each sample's Origin(k).log is 0, its index in this
    // list.
    ASSERT_EQ(module.DecodedLogs, std::vector<std::string>{dir.File("rx.txt")});
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelRecord& channel = module.Channels[i];
        ASSERT_EQ(channel.Count, reference.Channels[i].Count) << i;
        ASSERT_EQ(channel.Values, reference.Channels[i].Values) << i;
        for (int k = 1; k <= channel.Count; ++k) {
            EXPECT_EQ(channel.Origin(k).log, 0);
            // Samples of the plain log carry kNoTime; only the receive log's samples have times.
            EXPECT_EQ(reference.Channels[i].Origin(k).time, kNoTime);
        }
    }
    // Channel 6 from "11" and "51" of each frame: lines 2 and 6 of the first frame, which
    // follow one line of chatter, so minutes 2, 6, 9 and 13.
    const ChannelRecord& battery = module.Channels[6];
    ASSERT_EQ(battery.Count, 4);
    const int minutes[] = {2, 6, 9, 13};
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(battery.Origin(k).time, UtcFromCivil(2026, 12, 12, 22, minutes[k - 1])) << k;
    }
    // The origin keeps the raw group value as well as the time.
    EXPECT_EQ(battery.Origin(1).raw, FrameValues()[1][1]);
}

TEST_F(Decoder, PrefixedLinesFollowTheColumnRulesAfterThePrefix) {
    const std::string row = TelemetryLine(1, FrameValues()[1]);
    const struct {
        std::string line;
        int complete;
    } cases[] = {
        {"RX (2026-12-12 22:15Z): " + row, 1},
        {"RX 435100000 : RTTY (2026-12-12 22:15Z): " + row, 1},
        {"RX (2026-12-12 22:15Z): " + row.substr(0, 55), 1},
        {"RX (2026-12-12 22:15Z): " + row.substr(0, 54), 0},
        {"RX (2026-12-12 22:15Z):  " + row, 0},          // shifted by a blank
        {"RX (2026-12-12 22:15Z): HI HI DE AO7", 0},     // chatter
        {"RX (2026-12-12 22:15Z): -10000-11-12345", 0},  // broken telemetry
        {"RX (2026-12-12 25:15Z): " + row, 0},           // not a prefix, so not complete
        {"XX (2026-12-12 22:15Z): " + row, 0},
        {"--- Logging started at Sat Dec 12 22:15:03 2026 UTC ---", 0},
        {row, 1},
    };
    for (const auto& c : cases) {
        module = Module1();
        ASSERT_FALSE(Decode(c.line + "\n"));
        // Group "11" of row 1 feeds channel 6, so that channel's count follows the complete count
        // of each case.
        EXPECT_EQ(module.CompleteLineCount, c.complete) << c.line;
        EXPECT_EQ(module.Channels[6].Count, c.complete) << c.line;
    }
}

// Skellan's receiver writes a line it is unsure of with "?" in front and for each digit
// in doubt. In its own text, and only there, the groups without a "?" are samples.
TEST_F(Decoder, TheReceiversWithheldLinesGiveTheirSureGroups) {
    // This receiver mark counts only as the log's first line, as the fourth case shows.
    const std::string header = "Skellan receiver 1.0 | recording pass.wav | start unknown\r\n";
    const auto values = FrameValues();
    // Row 2: group 1 in doubt, group 3 cut from its hyphen, group 5's id wrong, the rest sure.
    std::string unsure = TelemetryLine(2, values[2]);
    // Group 1 spans indexes 6 to 11, so index 10 is a value digit, now in doubt.
    unsure[6 + 4] = '?';
    // Index 18 is group 3's hyphen, so that group loses its start.
    unsure[18] = '?';
    // Index 32 is group 5's second id digit, giving the group a wrong id.
    unsure[30 + 2] = '9';
    std::string withheld = "?";
    withheld += unsure;
    std::string rowInDoubt = "?";
    rowInDoubt += TelemetryLine(3, values[3]);
    // Index 0 is the "?", index 1 the hyphen and index 2 the row digit; this line adds no partial
    // line, since every case expects at most one.
    rowInDoubt[2] = '?';
    const struct {
        std::string log;
        int partial;
        std::vector<int> groups;  // of row 2 that were stored, in order
    } cases[] = {
        {header + "RX (+0:00:12): " + withheld + "\r\n", 1, {0, 2, 4, 6, 7, 8, 9}},
        {header + withheld + "\r\n" + rowInDoubt + "\r\n", 1, {0, 2, 4, 6, 7, 8, 9}},
        {withheld + "\r\n", 0, {}},                         // a plain log: no line, as always
        {"RYRY\r\n" + header + withheld + "\r\n", 0, {}},   // the mark is the first line only
        {header + withheld.substr(0, 60) + "\r\n", 0, {}},  // cut short
    };
    for (const auto& c : cases) {
        module = Module1{};
        ASSERT_FALSE(Decode(c.log)) << c.log;
        EXPECT_EQ(module.CompleteLineCount, 0) << c.log;
        EXPECT_EQ(module.PartialLineCount, c.partial) << c.log;
        std::vector<int> stored;
        for (int g = 0; g < 10; ++g) {
            // A group counts as stored when its target channel holds a sample with that group's
            // raw value, and that sample must equal the group's converted value.
            const DecodeEntry& entry = DecodeTable[2][g];
            const ChannelRecord& channel = module.Channels[entry.target];
            for (int k = 1; k <= channel.Count; ++k) {
                if (channel.Origin(k).raw == values[2][g]) {
                    stored.push_back(g);
                    EXPECT_EQ(channel.Sample(k), Convert(entry, values[2][g])) << g;
                }
            }
        }
        EXPECT_EQ(stored, c.groups) << c.log;
        const std::string path = module.CurrentLogPath;
        EXPECT_EQ(display.status,
                  c.partial == 0 ? path + "   (0 complete lines)"
                                 : path + "   (0 complete lines)   1 line gave part of its samples")
            << c.log;
    }
    // The text switches to the plural for more than one line.
    EXPECT_EQ(PartialLinesText(7), "7 lines gave part of their samples");
}

TEST_F(Decoder, ALogWithoutCompleteLinesSaysWhyWhereItCan) {
    std::string shifted;  // telemetry in letters shift: "-" reads "A", 1 to 0 read Q to P
    for (const char c : TelemetryLine(1, FrameValues()[1])) {
        // Each digit indexes the string: '1' maps to 'Q' and '0' maps to 'P'.
        shifted += c == '-' ? 'A' : "PQWERTYUIO"[c - '0'];
    }
    ASSERT_FALSE(Decode("RYRY\r\n" + shifted + "\r\n"));
    EXPECT_EQ(display.status, module.CurrentLogPath + "   (0 complete lines)");
    // With no complete line, the note gives the likely cause.
    EXPECT_NE(display.note.find("letters shift"), std::string::npos);

    // A "[22:15] " prefix is not one the decoder takes, so the row sits after a prefix and the
    // note says so.
    ASSERT_FALSE(Decode("[22:15] " + TelemetryLine(1, FrameValues()[1]) + "\r\n"));
    EXPECT_NE(display.note.find("after a prefix"), std::string::npos);

    // One complete frame after the shifted line is enough to clear the note.
    ASSERT_FALSE(Decode(shifted + "\r\n" + Frame(FrameValues())));
    EXPECT_EQ(display.note, "");
}

TEST_F(Decoder, LogWithoutCompleteLinesNamesItselfAndFillsTheBoxes) {
    ASSERT_FALSE(Decode(Frame(FrameValues()), "earlier.txt"));
    // The ids "01" to "03" lack their value digits and the line is too short, so no line is
    // complete; the boxes keep showing the earlier log's first samples.
    ASSERT_FALSE(Decode("RYRYRYRY\r\n-01-02-03\r\n"));
    EXPECT_EQ(display.status, module.CurrentLogPath + "   (0 complete lines)");
    for (int i = 0; i < kChannelCount; ++i) {
        EXPECT_EQ(display.values[i], FormatValue(module.Channels[i].Sample(1))) << i;
    }
    EXPECT_EQ(display.calls.back(), "ShowChannel 6");

    // An empty file gets the same status as a log without lines, with no error.
    ASSERT_FALSE(Decode("", "empty.txt"));  // an empty log is a log without lines
    EXPECT_EQ(display.status, dir.File("empty.txt") + "   (0 complete lines)");
}

// Channels 1 to 4 take two groups of rows 0, 2 and 4; a garbled earlier group and a clean
// later one must still arrive in group order.
TEST_F(Decoder, GarbledFieldsKeepTheGroupOrder) {
    ASSERT_FALSE(Decode("-00500-01 12-02100-03100-04100-05100-06345-07100-08100-09100\r\n"));
    ASSERT_EQ(module.Channels[1].Count, 2);
    // " 12" reads as 12, so 1995 - 2.191 * 12 = 1968.708; the later "-06345" gives 1995 - 2.191 *
    // 345 = 1239.105.
    EXPECT_DOUBLE_EQ(module.Channels[1].Sample(1), 1968.708);
    EXPECT_DOUBLE_EQ(module.Channels[1].Sample(2), 1239.105);

    const struct {
        const char* field;
        double value;
    } garbled[] = {{" 12", 12}, {"+12", 12}, {"-12", -12}, {"1.5", 1.5},
                   {"1?2", 1},  {"A12", 0},  {"   ", 0}};
    for (const int row : {0, 2, 4}) {
        for (const int earlier : {1, 2, 3, 4}) {
            for (const auto& c : garbled) {
                module = Module1();
                std::string line = TelemetryLine(row, FrameValues()[row]);
                // Index 3 + 6 * earlier is the value field of group `earlier`; groups earlier and
                // earlier + 5 feed the same channel.
                line.replace(3 + 6 * earlier, 3, c.field);
                ASSERT_FALSE(Decode(line + "\r\n"));
                const DecodeEntry& first = DecodeTable[row][earlier];
                const DecodeEntry& second = DecodeTable[row][earlier + 5];
                const ChannelRecord& channel = module.Channels[first.target];
                ASSERT_EQ(channel.Count, 2) << row << earlier << c.field;
                EXPECT_EQ(channel.Sample(1), Convert(first, c.value)) << row << earlier << c.field;
                EXPECT_EQ(channel.Sample(2), Convert(second, FrameValues()[row][earlier + 5]))
                    << row << earlier << c.field;
            }
        }
    }
}

TEST_F(Decoder, FailedReadChangesNothing) {
    ASSERT_FALSE(Decode(Frame(FrameValues()) + "last line\r\n", "first.txt"));
    const Module1 before = module;
    const test::RecordingDisplay displayBefore = display;

    const std::string second = Frame(FrameValues(50)) + Frame(FrameValues(60));
    // The source fails partway through the second log, after some of its lines could already have
    // been decoded.
    test::FailingOnSecondRead log(second, second.size() / 2);
    module.CurrentLogPath = dir.File("second.txt");
    const auto error = DecodeLogFrom(log, module, display);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason, "Input/output error");
    for (int i = 0; i < kChannelCount; ++i) {
        EXPECT_EQ(module.Channels[i].Count, before.Channels[i].Count) << i;
        EXPECT_EQ(module.Channels[i].Values, before.Channels[i].Values) << i;
    }
    EXPECT_EQ(module.CompleteLineCount, before.CompleteLineCount);
    // The current line is still the first log's last line, so nothing of the second log's lines
    // shows.
    EXPECT_EQ(module.CurrentLine, "last line");
    EXPECT_EQ(module.CurrentLogStamp, before.CurrentLogStamp);
    EXPECT_EQ(module.DecodedLogs, before.DecodedLogs);
    EXPECT_EQ(display.calls, displayBefore.calls);
    EXPECT_EQ(display.status, displayBefore.status);
    EXPECT_EQ(display.values, displayBefore.values);
}

TEST_F(Decoder, CompleteLinesOfNoRowAreCountedOnly) {
    // Sixty hyphens and a row-7 line each count as complete, but they feed no channel.
    ASSERT_FALSE(Decode(std::string(60, '-') + "\r\n" + TelemetryLine(7, {}) + "\r\n"));
    EXPECT_EQ(display.status, module.CurrentLogPath + "   (2 complete lines)");
    for (const ChannelRecord& channel : module.Channels) {
        EXPECT_EQ(channel.Count, 0);
    }
}

TEST_F(Decoder, SecondLogAppendsAndFirstSamplesStay) {
    ASSERT_FALSE(Decode(Frame(FrameValues()), "first.txt"));
    const Module1 first = module;
    ASSERT_FALSE(Decode(Frame(FrameValues(50)), "second.txt"));
    for (int i = 0; i < kChannelCount; ++i) {
        // Both logs have one frame, so every count doubles.
        EXPECT_EQ(module.Channels[i].Count, 2 * first.Channels[i].Count) << i;
        EXPECT_EQ(module.Channels[i].Sample(1), first.Channels[i].Sample(1)) << i;
        EXPECT_EQ(display.values[i], FormatValue(first.Channels[i].Sample(1))) << i;
    }
    // Channel 6 gets two samples per frame, so sample 3 is the second log's first one, made from
    // different values.
    EXPECT_NE(module.Channels[6].Sample(3), module.Channels[6].Sample(1));
    EXPECT_EQ(display.status, dir.File("second.txt") + "   (6 complete lines)");
}

TEST_F(Decoder, UndefinedConversionsAddNoSample) {
    auto values = FrameValues();
    values[0][0] = 0;    // equation A of 0
    values[3][5] = 0;    // equation B of 0
    values[5][3] = 0;    // P of 0
    values[5][8] = 700;  // Q of 2.15 * 700 - 1686 < 0
    ASSERT_FALSE(Decode(Frame(values)));
    EXPECT_EQ(module.Channels[0].Count, 0);
    EXPECT_EQ(module.Channels[21].Count, 0);
    EXPECT_EQ(module.Channels[27].Count, 0);
    EXPECT_EQ(module.Channels[32].Count, 0);
    // Channel 22 shows that the zeros do not stop other groups from adding their samples.
    EXPECT_EQ(module.Channels[22].Count, 1);
    // A channel with no sample shows "0.00" in its box.
    EXPECT_EQ(display.values[0], "0.00");
}

TEST_F(Decoder, ValueFieldsThatAreNotNumbersReadAsZero) {
    std::string line = TelemetryLine(1, FrameValues()[1]);
    // Index 9 is group 1's value field, so "11" reads 0 and channel 6 gets 0.01 * 0 + 6.4 = 6.4.
    line.replace(9, 3, "ABC");   // group "11"
    // " 1?" reads as 1.
    line.replace(15, 3, " 1?");  // group "12"
    // 57 characters end right after group 9's id "19", so its value reads 0 and channel 14 gets 0.
    line.resize(57);             // group 9 keeps its id, its value field is empty
    ASSERT_FALSE(Decode(line + "\n"));
    EXPECT_EQ(module.Channels[6].Sample(1), 6.4);
    EXPECT_EQ(module.Channels[7].Sample(1), 0.01045 * 1);
    EXPECT_EQ(module.Channels[14].Sample(1), 0.0);
}

TEST_F(Decoder, FullChannelsKeepTheirFirstSamplesAndTheStatusSaysSo) {
    std::string log;
    for (int k = 0; k < 305; ++k) {
        auto values = FrameValues()[1];
        // Sample k + 1 of channel 6 comes from k, so sample 300 comes from 299.
        values[1] = k;  // "11" feeds channel 6
        log += TelemetryLine(1, values) + "\r\n";
    }
    ASSERT_FALSE(Decode(log));
    EXPECT_EQ(module.Channels[6].Count, kMaxSamples);
    EXPECT_EQ(module.Channels[6].Sample(1), 6.4);
    EXPECT_EQ(module.Channels[6].Sample(300), 0.01 * 299 + 6.4);
    // Ten channels of row 1, five samples each past the 300th.
    EXPECT_EQ(display.status, module.CurrentLogPath +
                                  "   (305 complete lines)   50 samples not stored: "
                                  "channel history full");

    // The next log's samples are not stored either, and are counted the same way.
    ASSERT_FALSE(Decode(TelemetryLine(1, FrameValues()[1]) + "\r\n", "again.txt"));
    EXPECT_EQ(display.status, dir.File("again.txt") +
                                  "   (1 complete lines)   10 samples not stored: "
                                  "channel history full");
}

// 40000 is beyond 32767, the largest signed 16-bit count.
TEST_F(Decoder, CountsBeyondSixteenBits) {
    std::string log;
    const std::string line = std::string(60, '-') + "\r\n";
    for (int k = 0; k < 40000; ++k) {
        log += line;
    }
    ASSERT_FALSE(Decode(log));
    EXPECT_EQ(module.CompleteLineCount, 40000);
    EXPECT_EQ(display.status, module.CurrentLogPath + "   (40000 complete lines)");
}

TEST_F(Decoder, OnlyARegularFileIsALog) {
    const std::string fifo = dir.File("pipe.txt");
    // mkfifo makes a named pipe in the test directory.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.File("missing.txt"), "No such file or directory"},
        {dir.path().string(), "not a regular file"},
        {fifo, "not a regular file"},         // would block for good if it were read
        {"/dev/zero", "not a regular file"},  // would never end
    };
    for (const auto& c : cases) {
        module.CurrentLogPath = c.path;
        const auto error = DecodeLog(module, display);
        ASSERT_TRUE(error) << c.path;
        EXPECT_EQ(error->Message(), "Cannot read the log \"" + c.path + "\": " + c.reason);
        // A refused log reaches the display with no call at all.
        EXPECT_TRUE(display.calls.empty());
    }
}

}  // namespace
}  // namespace skellan
