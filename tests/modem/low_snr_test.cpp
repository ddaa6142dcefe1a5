// The receiver's promise at the lowest SNRs it is meant for, in white noise: many lines are
// lost there, but no wrong line is let through as complete, and no reading that a log
// reader stores from its lines is wrong. Passes of many telemetry lines, from fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "pass_generator.h"
#include "skellan/modem/rtty_receiver.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/log_line.h"

namespace skellan::modem {
namespace {

struct LowSnr {
    const char* name;
    double snrDb;  // white noise in 3 kHz, as the pass generator defines it
    // Each pass is its own text and noise; the second has mark below space.
    std::vector<std::uint32_t> seeds;
    // The least share of the sent lines that must come out exact. Measured (see the cases).
    double leastExact;
    double upperToneDb = 0;  // a passband that leaves the upper tone down
    double baud = 45.45;
    double stopBits = 1.5;
};

struct Tally {
    int sent = 0;
    int exact = 0;
    int complete = 0;  // lines a log reader takes as complete
    int stored = 0;    // readings it stores from them
    std::vector<std::string> wrong;
};

// The sent line that the first sixty columns of `line` agree with most: values wander
// slowly, but two lines of the same row differ in most of their groups.
const std::string& Nearest(const test::PassText& pass, std::string_view line) {
    const std::string* best = &pass.telemetryLines.front();
    int most = -1;
    for (const std::string& sent : pass.telemetryLines) {
        int agree = 0;
        for (std::size_t c = 0; c < sent.size() && c < line.size(); ++c) {
            agree += sent[c] == line[c];
        }
        if (agree > most) {
            best = &sent;
            most = agree;
        }
    }
    return *best;
}

void ReceivePass(const LowSnr& c, std::uint32_t seed, Tally& tally) {
    const test::PassText pass = test::MakePassText(3500, seed);
    test::FskSettings settings;
    settings.snrDb = c.snrDb;
    settings.seed = seed;
    settings.upperToneDb = c.upperToneDb;
    settings.baud = c.baud;
    settings.stopBits = c.stopBits;
    if (seed % 2 == 0) {
        std::swap(settings.markHz, settings.spaceHz);
    }
    const std::vector<float> samples = test::Modulate(test::TeleprinterCodes(pass.text), settings);
    RttyReceiver receiver(settings.sampleRate);
    constexpr std::size_t kBlock = 4096;
    for (std::size_t at = 0; at < samples.size(); at += kBlock) {
        receiver.Push(
            std::span<const float>(samples).subspan(at, std::min(kBlock, samples.size() - at)));
    }
    receiver.Finish();

    // Each line as a log reader reads it, one at a time, as it reads a recording's log.
    Module1 module;
    NullDisplay display;
    InitChannels(module, display);
    LineDecoder reader(module, 0);
    std::vector<skellan::DecodedLine> read;
    reader.RecordLines(&read);
    std::vector<bool> found(pass.telemetryLines.size(), false);
    for (const DecodedLine& line : receiver.TakeLines()) {
        const std::size_t before = read.size();
        if (!reader.Decode(line.text)) {
            continue;
        }
        ++tally.complete;
        const std::string head = line.text.substr(0, kTelemetryColumns);
        const auto sent = std::find(pass.telemetryLines.begin(), pass.telemetryLines.end(), head);
        if (sent == pass.telemetryLines.end()) {
            tally.wrong.push_back("let through: " + line.text);
        } else {
            found[static_cast<std::size_t>(sent - pass.telemetryLines.begin())] = true;
        }
        const std::string& truth = Nearest(pass, head);
        for (std::size_t k = before; k < read.size(); ++k) {
            if (read[k].groupCount > 0 && read[k].row != truth[1] - '0') {
                tally.wrong.push_back("stored as row " + std::to_string(read[k].row) + ": " +
                                      line.text);
            }
            for (int g = 0; g < read[k].groupCount; ++g) {
                const auto& group = read[k].groups[static_cast<std::size_t>(g)];
                ++tally.stored;
                const std::string value = truth.substr(6 * group.place + 3, 3);
                if (group.raw != std::stod(value)) {
                    tally.wrong.push_back("stored " + std::to_string(group.raw) + " for " + value +
                                          " from " + line.text);
                }
            }
        }
    }
    tally.sent += static_cast<int>(pass.telemetryLines.size());
    tally.exact += static_cast<int>(std::count(found.begin(), found.end(), true));
}

class ReceiverAtLowSnr : public testing::TestWithParam<LowSnr> {};

TEST_P(ReceiverAtLowSnr, LetsNoWrongLineOrReadingThrough) {
    const LowSnr& c = GetParam();
    Tally tally;
    for (const std::uint32_t seed : c.seeds) {
        ReceivePass(c, seed, tally);
    }
    std::printf("%s: %d of %d sent lines exact (%.0f %%), %d complete, %d readings stored\n",
                c.name, tally.exact, tally.sent, 100.0 * tally.exact / tally.sent, tally.complete,
                tally.stored);
    for (const std::string& wrong : tally.wrong) {
        ADD_FAILURE() << wrong;
    }
    EXPECT_GE(tally.exact, c.leastExact * tally.sent);
}

// The least shares, from measurement: these passes gave 92 and 61 exact lines of 108 (85 % and
// 56 %) once runs of a tone were read as one (before, 58 % and 14 %). A share of two passes
// varies by about 3 % at -7 dB and 5 % at -8 dB, so a change to the receiver that is no worse
// stays above the thresholds (three standard deviations below). Reading bits one by one
// again gives 58 % and 14 %, below both.
INSTANTIATE_TEST_SUITE_P(WhiteNoise, ReceiverAtLowSnr,
                         testing::Values(LowSnr{"Minus7dB", -7, {71, 72}, 0.75},
                                         LowSnr{"Minus8dB", -8, {81, 82}, 0.40}),
                         [](const testing::TestParamInfo<LowSnr>& info) {
                             return info.param.name;
                         });

// One tone 10 dB down (a passband's slope), at -4 dB: the timing, told the tones' balance,
// keeps the strong tone out of the next bit, so that the runs can be read. These passes gave
// 91 % exact lines; with the timing thrown early by the weak tone and the bits read one by
// one, 3 %.
INSTANTIATE_TEST_SUITE_P(OneToneDown, ReceiverAtLowSnr,
                         testing::Values(LowSnr{"TenDbDownMinus4dB", -4, {91, 92}, 0.85, -10}),
                         [](const testing::TestParamInfo<LowSnr>& info) {
                             return info.param.name;
                         });

// Keyers with one or two stop bits, at the ends of the range of rates. Taken for characters of
// the beacon's 7.5 bits, neither gave a single line at -4 dB (their characters' periods lay
// outside those tried); these passes (one with mark below space, one above) now give every
// line.
INSTANTIATE_TEST_SUITE_P(
    OtherKeyers, ReceiverAtLowSnr,
    testing::Values(LowSnr{"OneStopBitAt55BaudMinus4dB", -4, {94}, 0.9, 0, 55, 1},
                    LowSnr{"TwoStopBitsAt42BaudMinus4dB", -4, {95}, 0.9, 0, 42, 2}),
    [](const testing::TestParamInfo<LowSnr>& info) { return info.param.name; });

}  // namespace
}  // namespace skellan::modem
