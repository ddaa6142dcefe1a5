#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pass_generator.h"
#include "skellan/modem/baudot.h"
#include "skellan/modem/rtty_receiver.h"
#include "skellan/telemetry/log_line.h"

namespace skellan::modem {
namespace {

using test::FskSettings;

const std::string kLine0 = "-00468-01821-02817-03826-04839-05504-06823-07813-08831-09844";
const std::string kLine1 = "-10419-11756-12667-13826-14644-15897-16699-17697-18002-19581";
const std::string kText = "RYRYRYRYRYRY\r\n" + kLine0 + "\r\n" + kLine1 + "\r\nHI HI 73\r\n";

struct Received {
    std::string text;  // every line ended by CR LF
    std::vector<DecodedLine> lines;
    ReceiverLock lock;
};

Received Receive(const std::vector<float>& samples, double sampleRate) {
    RttyReceiver receiver(sampleRate);
    Received received;
    constexpr std::size_t kBlock = 1001;  // blocks of no particular size
    for (std::size_t at = 0; at < samples.size(); at += kBlock) {
        receiver.Push(
            std::span<const float>(samples).subspan(at, std::min(kBlock, samples.size() - at)));
        if (at < samples.size() / 2) {
            received.lock = receiver.lock();
        }
    }
    receiver.Finish();
    received.lines = receiver.TakeLines();
    for (const DecodedLine& line : received.lines) {
        received.text += line.text + "\r\n";
    }
    return received;
}

struct Case {
    const char* name;
    FskSettings settings;
};

FskSettings With(double sampleRate, double markHz, double spaceHz) {
    FskSettings settings;
    settings.sampleRate = sampleRate;
    settings.markHz = markHz;
    settings.spaceHz = spaceHz;
    settings.snrDb = 10;
    return settings;
}

std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"MarkAbove8k", With(8000, 2125, 1275)},  {"MarkBelow8k", With(8000, 1275, 2125)},
        {"MarkAbove48k", With(48000, 1600, 750)}, {"MarkBelow44k1", With(44100, 2400, 3250)},
        {"LowTones11k", With(11025, 1150, 300)},  {"HighTones16k", With(16000, 3500, 2650)},
    };
    // The lowest rate with the highest tones, and the highest rate.
    cases.push_back({"HighTones8k", With(8000, 3500, 2650)});
    cases.push_back({"MarkBelow384k", With(384000, 1275, 2125)});
    FskSettings fifty = With(8000, 2125, 1275);
    fifty.baud = 50;
    cases.push_back({"FiftyBaud", fifty});
    FskSettings drift = With(8000, 1700, 850);
    drift.driftHz = 300;
    drift.driftSeconds = 30;
    cases.push_back({"SmoothDrift", drift});
    // A 2 m downlink's Doppler near closest approach, from the first character on: what was
    // heard before the pair was found moved too.
    FskSettings doppler = With(8000, 2125, 1275);
    doppler.dopplerHz = 600;
    doppler.dopplerSeconds = 30;
    cases.push_back({"FastDoppler", doppler});
    FskSettings tilted = With(11025, 2295, 1445);
    tilted.upperToneDb = -10;  // a receiver's passband falling off towards the upper tone
    tilted.snrDb = 8;
    cases.push_back({"TiltedPassband", tilted});
    FskSettings faded = With(8000, 2125, 1275);
    faded.snrDb = 3;
    faded.fadeDepth = 0.6;
    faded.fadePeriodSeconds = 15;
    cases.push_back({"NoisyAndFading", faded});
    // The satellite's keying: any rate in the range, wandering, with jitter, either kind of
    // phase.
    for (const double baud : {42.0, 47.9, 55.0}) {
        FskSettings wandering = With(8000, 2125, 1275);
        wandering.baud = baud;
        wandering.wanderFraction = 0.01;
        wandering.wanderPeriodSeconds = 60;
        wandering.jitterFraction = 0.05;
        wandering.phaseContinuous = baud != 47.9;
        cases.push_back({baud == 42   ? "Wandering42"
                         : baud == 55 ? "Wandering55"
                                      : "Jumpy47_9",
                         wandering});
    }
    FskSettings spinning = With(8000, 1275, 2125);
    spinning.spinFadeDb = 15;
    spinning.spinPeriodSeconds = 2;
    spinning.spinFadeSeconds = 0.25;
    cases.push_back({"SpinFades", spinning});
    FskSettings weakTone = With(8000, 2125, 1275);
    weakTone.upperToneDb = -15;
    cases.push_back({"OneToneFifteenDbDown", weakTone});
    // One tone far down, the signal far above the noise: its level must not be taken as
    // the noise's.
    FskSettings weakMarkLoud = With(8000, 2125, 1275);
    weakMarkLoud.upperToneDb = -15;
    weakMarkLoud.snrDb = 20;
    cases.push_back({"WeakMarkLoud", weakMarkLoud});
    // One tone on a passband's skirt, with the noise there falling as steeply.
    FskSettings skirtAbove = With(8000, 2125, 1275);
    skirtAbove.passbandHighHz = 1925;
    skirtAbove.skirtDbPer100Hz = 6;
    cases.push_back({"SkirtMarkAbove", skirtAbove});
    FskSettings skirtBelow = With(8000, 1275, 2125);
    skirtBelow.passbandLowHz = 1475;
    skirtBelow.skirtDbPer100Hz = 6;
    cases.push_back({"SkirtMarkBelow", skirtBelow});
    FskSettings carrier = With(8000, 2125, 1275);
    carrier.carriersHz = {1713, 1315};  // near the middle and 40 Hz inside a tone
    carrier.snrDb = 6;
    cases.push_back({"Carriers", carrier});
    // Far louder than the signal, 20 Hz inside one tone and 60 Hz outside the other: each
    // leaks into a tone's filter as loud as the signal.
    FskSettings loudCarriers = With(8000, 2125, 1275);
    loudCarriers.carriersHz = {1295, 2185};
    loudCarriers.carrierDb = 24;
    loudCarriers.snrDb = 6;
    cases.push_back({"LoudCarriersBesideTheTones", loudCarriers});
    return cases;
}

class ReceiverCase : public testing::TestWithParam<Case> {};

TEST_P(ReceiverCase, DecodesExactlyTheSentTextAndTellsTheTones) {
    const FskSettings& settings = GetParam().settings;
    const Received received =
        Receive(test::Modulate(test::TeleprinterCodes(kText), settings), settings.sampleRate);
    EXPECT_EQ(received.text, kText);
    ASSERT_EQ(received.lines.size(), 4u);
    EXPECT_EQ(received.lines[1].kind, LineKind::kTelemetry);
    EXPECT_EQ(received.lines[2].kind, LineKind::kTelemetry);
    EXPECT_EQ(received.lines[0].kind, LineKind::kText);
    if (settings.driftHz == 0 && settings.dopplerHz == 0) {  // what a receiver window would mark
        EXPECT_TRUE(received.lock.locked);
        EXPECT_NEAR(received.lock.markHz, settings.markHz, 10);
        EXPECT_NEAR(received.lock.spaceHz, settings.spaceHz, 10);
        // Measured, as it is at the time.
        EXPECT_NEAR(received.lock.baud, settings.baud,
                    0.05 + 1.1 * settings.wanderFraction * settings.baud);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ReceiverCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Receiver, FollowsTheTonesWhenTheOperatorRetunes) {
    const std::string text =
        "RYRYRYRYRY\r\n" + kLine0 + "\r\nRYRYRYRYRYRYRYRYRYRYRYRYRYRYRY\r\n" + kLine1 + "\r\n";
    FskSettings settings = With(8000, 1275, 2125);
    settings.driftHz = -400;
    settings.driftSteps = 1;
    settings.driftSeconds =
        settings.leadSeconds + 90 * 7.5 / settings.baud;  // in the long RYRY line
    const Received received = Receive(test::Modulate(test::TeleprinterCodes(text), settings), 8000);
    std::vector<std::string> telemetry;
    for (const DecodedLine& line : received.lines) {
        if (line.kind != LineKind::kText) {
            telemetry.push_back(line.text);
        }
    }
    EXPECT_EQ(telemetry, (std::vector<std::string>{kLine0, kLine1}));
}

// Codes for kText, then one changed by `edit`.
std::vector<int> CodesWith(const std::function<void(std::vector<int>&)>& edit) {
    std::vector<int> codes = test::TeleprinterCodes(kText);
    edit(codes);
    return codes;
}

std::size_t Find(const std::vector<int>& codes, int code, std::size_t from = 0) {
    return static_cast<std::size_t>(
        std::find(codes.begin() + static_cast<std::ptrdiff_t>(from), codes.end(), code) -
        codes.begin());
}

TEST(Receiver, ReadsATelemetryLineInFiguresWhenItsFiguresShiftIsLost) {
    const FskSettings settings = With(8000, 2125, 1275);
    // The figures shift before the first line comes out as a letters shift: a plain
    // teleprinter would print "AQPRTI..." for it.
    const auto codes =
        CodesWith([](std::vector<int>& c) { c[Find(c, kFiguresShift)] = kLettersShift; });
    EXPECT_EQ(Receive(test::Modulate(codes, settings), settings.sampleRate).text, kText);
}

TEST(Receiver, ReadsATelemetryLineWhoseHyphenBecameALettersShift) {
    const FskSettings settings = With(8000, 2125, 1275);
    const auto codes = CodesWith([](std::vector<int>& c) {
        const std::size_t lineStart = Find(c, kFiguresShift) + 1;
        c[lineStart + 6 * 4] = kLettersShift;  // the hyphen of group 4
    });
    EXPECT_EQ(Receive(test::Modulate(codes, settings), settings.sampleRate).text, kText);
}

TEST(Receiver, WithholdsALineWithADigitLostInNoise) {
    FskSettings settings = With(8000, 2125, 1275);
    const std::vector<int> codes = test::TeleprinterCodes(kText);
    std::vector<float> samples = test::Modulate(codes, settings);
    // A burst of loud noise over one reading digit of the first line (group 2, its middle
    // digit).
    const std::size_t digit = Find(codes, kFiguresShift) + 1 + 6 * 2 + 4;
    const double start = settings.leadSeconds + static_cast<double>(digit) * 7.5 / settings.baud;
    std::mt19937 random(5);
    std::normal_distribution<float> burst(0, 3);
    for (auto i = static_cast<std::size_t>(start * settings.sampleRate);
         i < static_cast<std::size_t>((start + 7.5 / settings.baud) * settings.sampleRate); ++i) {
        samples[i] += burst(random);
    }
    const Received received = Receive(samples, settings.sampleRate);
    ASSERT_EQ(received.lines.size(), 4u);
    const DecodedLine& line = received.lines[1];
    EXPECT_EQ(line.kind, LineKind::kWithheld);
    EXPECT_EQ(line.text[0], kWithheldMark);
    EXPECT_EQ(line.text.substr(1, 13), kLine0.substr(0, 13));
    EXPECT_EQ(line.text[1 + 16], kUndecided);
    EXPECT_FALSE(IsCompleteLine(line.text));
    EXPECT_EQ(received.lines[2].text, kLine1);
}

// Static crashes and clicks may cost digits, never make a wrong one look sure: no line let
// through, and no group left unmarked in a withheld line, has a wrong reading.
struct StoredGroups {
    int stored = 0;
    int wrong = 0;
};

// The groups of the telemetry lines received that would be stored (whole lines, and the sure
// groups of withheld ones), and how many of them no sent line has in that place.
StoredGroups CountGroups(const Received& received, const test::PassText& pass) {
    StoredGroups groups;
    for (const DecodedLine& line : received.lines) {
        if (line.kind == LineKind::kText) {
            continue;
        }
        const std::string body = line.kind == LineKind::kWithheld ? line.text.substr(1) : line.text;
        for (std::size_t g = 0; g < 10; ++g) {
            const std::string group = body.substr(6 * g, 6);
            if (group.find(kUndecided) != std::string::npos) {
                continue;
            }
            ++groups.stored;
            const bool sent = std::any_of(pass.telemetryLines.begin(), pass.telemetryLines.end(),
                                          [&](const std::string& line) {
                                              return line.substr(0, 3) == body.substr(0, 3) &&
                                                     line.substr(6 * g, 6) == group;
                                          });
            if (!sent) {
                ++groups.wrong;
                ADD_FAILURE() << "no line sent " << group << " in " << line.text;
            }
        }
    }
    return groups;
}

TEST(Receiver, LetsNoWrongReadingThroughImpulseNoise) {
    const test::PassText pass = test::MakePassText(1500, 21);
    FskSettings settings = With(8000, 1275, 2125);
    settings.snrDb = 0;
    settings.crashesPerSecond = 1.5;
    settings.clicksPerSecond = 3;
    const Received received =
        Receive(test::Modulate(test::TeleprinterCodes(pass.text), settings), settings.sampleRate);
    EXPECT_GT(CountGroups(received, pass).stored, 100);
}

// A receiver's AGC pumped by bursts beside the audio (a strong signal next to the passband)
// takes signal and noise down by 30 dB at once and lets them back over seconds: the
// readings are as good as without it.
TEST(Receiver, ReadsThroughAnAgcPumpedByBurstsBesideTheAudio) {
    const test::PassText pass = test::MakePassText(1500, 22);
    FskSettings settings = With(8000, 2125, 1275);
    settings.snrDb = 0;
    settings.burstDb = 30;
    settings.burstsInAudio = false;
    const Received received =
        Receive(test::Modulate(test::TeleprinterCodes(pass.text), settings), settings.sampleRate);
    const StoredGroups groups = CountGroups(received, pass);
    EXPECT_EQ(groups.wrong, 0);
    EXPECT_GE(groups.stored, static_cast<int>(pass.telemetryLines.size()) * 10 * 95 / 100);
}

TEST(Receiver, GivesATelemetryLineAsSoonAsItsLineEndIsHeard) {
    const FskSettings settings = With(8000, 2125, 1275);
    const std::vector<int> codes = test::TeleprinterCodes(kText);
    const std::vector<float> samples = test::Modulate(codes, settings);
    const std::size_t lineFeed = Find(codes, kLineFeed, Find(codes, kFiguresShift));
    // The audio up to the end of the line feed's last data bit, and a tenth of a second.
    const double end =
        settings.leadSeconds + (static_cast<double>(lineFeed) * 7.5 + 6) / settings.baud + 0.1;
    RttyReceiver receiver(settings.sampleRate);
    receiver.Push(
        std::span<const float>(samples).first(static_cast<std::size_t>(end * settings.sampleRate)));
    std::vector<DecodedLine> lines = receiver.TakeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, kLine0);
    EXPECT_EQ(receiver.telemetryLines(), 1);
}

TEST(Receiver, TellsWhenEachLineEndedOnTheAir) {
    for (const double sampleRate : {8000.0, 48000.0}) {
        const FskSettings settings = With(sampleRate, 2125, 1275);
        const std::vector<int> codes = test::TeleprinterCodes(kText);
        const Received received = Receive(test::Modulate(codes, settings), sampleRate);
        ASSERT_EQ(received.lines.size(), 4u) << sampleRate;
        std::size_t lineFeed = 0;
        for (const DecodedLine& line : received.lines) {
            lineFeed = Find(codes, kLineFeed, lineFeed + 1);
            // The end of the line feed's stop bits.
            const double end =
                settings.leadSeconds + static_cast<double>(lineFeed + 1) * 7.5 / settings.baud;
            EXPECT_NEAR(line.endSeconds, end, 0.05) << sampleRate << " " << line.text;
        }
    }
}

TEST(Receiver, GivesCharactersAsTheyArrive) {
    const FskSettings settings = With(8000, 2125, 1275);
    RttyReceiver receiver(settings.sampleRate);
    receiver.Push(test::Modulate(test::TeleprinterCodes(kText), settings));
    std::string characters;
    for (const DecodedCharacter& c : receiver.TakeCharacters()) {
        characters += c.character;
        EXPECT_GT(c.confidence, 0.9f);
    }
    EXPECT_EQ(characters, "RYRYRYRYRYRY\n" + kLine0 + "\n" + kLine1 + "\nHI HI 73\n");
}

// However clear the signal, a character's confidence is a probability: a display or a
// decision that trusts it above 1 would be misled.
TEST(Receiver, GivesEachCharactersConfidenceAsAProbability) {
    for (const double snrDb : {10.0, 40.0, 200.0}) {
        FskSettings settings = With(8000, 2125, 1275);
        settings.snrDb = snrDb;
        RttyReceiver receiver(settings.sampleRate);
        receiver.Push(test::Modulate(test::TeleprinterCodes(kText), settings));
        for (const DecodedCharacter& c : receiver.TakeCharacters()) {
            EXPECT_GE(c.confidence, 0.0f) << snrDb;
            EXPECT_LE(c.confidence, 1.0f) << snrDb << " " << c.character;
        }
    }
}

TEST(Receiver, FindsNoTelemetryInNoiseOrSilence) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0, 0.1f);
    std::vector<float> samples(8000 * 30);
    for (float& sample : samples) {
        sample = noise(random);
    }
    for (const bool silent : {false, true}) {
        if (silent) {
            std::fill(samples.begin(), samples.end(), 0.0f);
        }
        RttyReceiver receiver(8000);
        receiver.Push(samples);
        receiver.Finish();
        for (const DecodedLine& line : receiver.TakeLines()) {
            EXPECT_FALSE(IsCompleteLine(line.text)) << line.text;
        }
        EXPECT_EQ(receiver.telemetryLines(), 0);
    }
}

TEST(Receiver, RefusesRatesItCannotRead) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    for (const double rate : {-8000.0, 0.0, 1.0, 300.0, 720.0, 727.0, 730.0, 7999.0, 384001.0,
                              2147483647.0, 1e300, kNaN, kInfinity, -kInfinity}) {
        EXPECT_THROW(RttyReceiver{rate}, std::invalid_argument) << rate;
        EXPECT_TRUE(SampleRateProblem(rate)) << rate;
    }
    for (const double rate : {8000.0, 11025.0, 44100.0, 96000.0, 384000.0}) {
        EXPECT_FALSE(SampleRateProblem(rate)) << rate;
    }
    EXPECT_EQ(SampleRateProblem(727),
              "sample rate 727 Hz: Skellan reads recordings of 8 kHz or more");
    EXPECT_EQ(SampleRateProblem(7999.5),
              "sample rate 7999.5 Hz: Skellan reads recordings of 8 kHz or more");
    EXPECT_EQ(SampleRateProblem(1e6),
              "sample rate 1000000 Hz: Skellan reads recordings of 384 kHz or less");
}

// A pass of several telemetry lines with chatter between them, and what no recorder gives put
// into it: samples that are not a number, infinite, or absurdly loud.
struct Damage {
    const char* name;
    float value;
    double seconds = 0;  // how long it lasts; 0 for one sample
};

std::vector<std::size_t> LineFeeds(const std::vector<int>& codes) {
    std::vector<std::size_t> found;
    for (std::size_t at = Find(codes, kLineFeed); at < codes.size();
         at = Find(codes, kLineFeed, at + 1)) {
        found.push_back(at);
    }
    return found;
}

class DamagedInput : public testing::TestWithParam<Damage> {};

const std::string kLongText = "RYRYRYRYRYRYRYRYRY\r\n" + kLine0 + "\r\nHI HI DE BEACON 73\r\n" +
                              kLine1 + "\r\nQRM QRM QRM QRM QRM\r\n" + kLine0 + "\r\n";

TEST_P(DamagedInput, CostsAtMostTheCharactersItHits) {
    const Damage& damage = GetParam();
    for (const double sampleRate : {8000.0, 48000.0}) {
        FskSettings settings = With(sampleRate, 2125, 1275);
        const std::vector<int> codes = test::TeleprinterCodes(kLongText);
        std::vector<float> samples = test::Modulate(codes, settings);
        const auto characterStart = [&](std::size_t character) {
            return static_cast<std::size_t>(
                (settings.leadSeconds + static_cast<double>(character) * 7.5 / settings.baud) *
                sampleRate);
        };
        // In the call-up, before the tones are known, and in the middle of each chatter line.
        const std::vector<std::size_t> lineFeeds = LineFeeds(codes);
        const std::vector<std::size_t> places = {characterStart(5),
                                                 characterStart(lineFeeds[1] + 6),
                                                 characterStart(lineFeeds[3] + 8) + 17};
        const auto length =
            std::max<std::size_t>(1, static_cast<std::size_t>(damage.seconds * sampleRate));
        for (const std::size_t at : places) {
            std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(at), length, damage.value);
        }
        RttyReceiver receiver(sampleRate);
        constexpr std::size_t kBlock = 960;
        for (std::size_t at = 0; at < samples.size(); at += kBlock) {
            receiver.Push(
                std::span<const float>(samples).subspan(at, std::min(kBlock, samples.size() - at)));
        }
        receiver.Finish();
        std::vector<std::string> telemetry;
        for (const DecodedLine& line : receiver.TakeLines()) {
            if (line.kind != LineKind::kText) {
                telemetry.push_back(line.text);
            }
        }
        EXPECT_EQ(telemetry, (std::vector<std::string>{kLine0, kLine1, kLine0})) << sampleRate;
        const InputDamage seen = receiver.damage();
        EXPECT_EQ(seen.samples, static_cast<std::int64_t>(places.size() * length)) << sampleRate;
        EXPECT_EQ(seen.first, static_cast<std::int64_t>(places.front()));
        EXPECT_EQ(seen.last, static_cast<std::int64_t>(places.back() + length - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, DamagedInput,
    testing::Values(Damage{"NotANumber", std::numeric_limits<float>::quiet_NaN()},
                    Damage{"Infinite", std::numeric_limits<float>::infinity()},
                    Damage{"MinusInfinite", -std::numeric_limits<float>::infinity()},
                    Damage{"Huge", 1e19f}, Damage{"Largest", -std::numeric_limits<float>::max()},
                    Damage{"ABlockOfNotANumber", std::numeric_limits<float>::quiet_NaN(), 0.02},
                    Damage{"ABlockOfHuge", 1e30f, 0.02}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// Loud clicks that are still numbers a recorder could hold are no damage, but must cost no
// more than the characters they hit.
TEST(Receiver, ALoudClickCostsAtMostTheCharactersItHits) {
    for (const float click : {1e3f, 1e5f, -1e5f, 1e10f}) {
        FskSettings settings = With(8000, 2125, 1275);
        const std::vector<int> codes = test::TeleprinterCodes(kLongText);
        std::vector<float> samples = test::Modulate(codes, settings);
        const std::size_t chatter = LineFeeds(codes)[1] + 6;
        samples[static_cast<std::size_t>(
            (settings.leadSeconds + static_cast<double>(chatter) * 7.5 / settings.baud) * 8000)] =
            click;
        RttyReceiver receiver(8000);
        receiver.Push(samples);
        receiver.Finish();
        std::vector<std::string> telemetry;
        for (const DecodedLine& line : receiver.TakeLines()) {
            if (line.kind != LineKind::kText) {
                telemetry.push_back(line.text);
            }
        }
        EXPECT_EQ(telemetry, (std::vector<std::string>{kLine0, kLine1, kLine0})) << click;
        EXPECT_EQ(receiver.damage().samples, click > 1e6f ? 1 : 0) << click;
    }
}

}  // namespace
}  // namespace skellan::modem
