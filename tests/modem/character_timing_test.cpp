#include "character_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pass_generator.h"
#include "tone_demodulator.h"

namespace skellan::modem {
namespace {

struct TimingCase {
    const char* name;
    double baud;
    double wander;
    double jitter;
    bool markAbove;
    double stopBits = 1.5;
};

// The keying's own clock at `seconds` after the first start bit, in bits.
double Bits(const TimingCase& c, double seconds) {
    constexpr double kWanderPeriod = 90;
    const double w = 2 * 3.141592653589793 / kWanderPeriod;
    return c.baud * (seconds + c.wander * (1 - std::cos(w * seconds)) / w);
}

// A pass of text keyed as `settings` say, through the tone demodulator tuned to its middle.
std::vector<ToneProducts> Demodulate(const test::FskSettings& settings,
                                     ToneDemodulator& demodulator) {
    const test::PassText pass = test::MakePassText(400, 7);
    const std::vector<float> audio = test::Modulate(test::TeleprinterCodes(pass.text), settings);
    demodulator.Tune((settings.markHz + settings.spaceHz) / 2);
    std::vector<ToneProducts> products;
    demodulator.Process(audio, products);
    return products;
}

class TimingCases : public testing::TestWithParam<TimingCase> {};

// Whatever the rate in the range, wandering or not, and however long the stop bits, the
// timing finds the rate, the polarity and where characters start, from the tones alone.
TEST_P(TimingCases, FindsRatePolarityAndCharacterStarts) {
    const TimingCase& c = GetParam();
    test::FskSettings settings;
    settings.baud = c.baud;
    settings.wanderFraction = c.wander;
    settings.jitterFraction = c.jitter;
    settings.stopBits = c.stopBits;
    settings.markHz = c.markAbove ? 2125 : 1275;
    settings.spaceHz = c.markAbove ? 1275 : 2125;
    settings.snrDb = 0;
    ToneDemodulator demodulator(settings.sampleRate, 5, 850);
    const std::vector<ToneProducts> products = Demodulate(settings, demodulator);
    CharacterTiming timing(demodulator.outputRate());
    int checked = 0;
    for (std::size_t i = 0; i < products.size(); ++i) {
        timing.Take(static_cast<std::int64_t>(i), products[i]);
        const double seconds = static_cast<double>(i) / demodulator.outputRate();
        if (seconds < 12 || i % 4000 != 0) {
            continue;
        }
        ASSERT_TRUE(timing.known());
        EXPECT_EQ(timing.markAbove(), c.markAbove);
        // The rate now (the wander's derivative), and the start of the character under way.
        const double since = seconds - settings.leadSeconds;
        const double rate = (Bits(c, since + 0.5) - Bits(c, since - 0.5));
        EXPECT_NEAR(timing.baud(), rate, 0.006 * rate) << seconds;
        const double character = std::floor(Bits(c, since) / (6 + c.stopBits));
        // Back from bits to seconds: the clock is near linear over a character.
        const double startBits = (6 + c.stopBits) * character;
        const double startSeconds = since - (Bits(c, since) - startBits) / rate;
        const double expected =
            (startSeconds + settings.leadSeconds) * demodulator.outputRate() + demodulator.delay();
        const double found = timing.StartNear(expected);
        // Carried on at the period the fold saw, 3 s back on average, the starts of a
        // wandering rate were up to 0.14 of a bit off.
        EXPECT_NEAR(found, expected, 0.1 * timing.bitLength()) << seconds;
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, TimingCases,
    testing::Values(TimingCase{"Nominal", 45.45, 0, 0, true},
                    TimingCase{"Slowest", 42, 0, 0, false}, TimingCase{"Fastest", 55, 0, 0, true},
                    TimingCase{"FiftyWandering", 50, 0.01, 0.05, false},
                    TimingCase{"OddRateWandering", 43.7, 0.01, 0.05, true},
                    TimingCase{"OneStopBitFastest", 55, 0, 0, false, 1},
                    TimingCase{"TwoStopBitsSlowest", 42, 0, 0, true, 2},
                    TimingCase{"TwoStopBitsWandering", 48, 0.01, 0.05, false, 2}),
    [](const testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// With one tone 15 dB below the other (a passband's skirt), the tone difference crosses zero
// only where the weak tone fills most of the window: early after the strong tone, late
// before it, so that every character was read 8 % of a bit early and the strong tone
// spilled -22 dB of itself into the weak bit after it. Told the tones' balance, the timing
// puts the edges where they are.
TEST(CharacterTiming, OneToneFarDownMovesNoEdge) {
    test::FskSettings settings;
    settings.upperToneDb = -15;
    settings.snrDb = 10;
    ToneDemodulator demodulator(settings.sampleRate, 5, 850);
    const std::vector<ToneProducts> products = Demodulate(settings, demodulator);
    CharacterTiming timing(demodulator.outputRate());
    timing.SetToneBalance(std::pow(10, settings.upperToneDb / 20));
    double offsets = 0;
    int checked = 0;
    for (std::size_t i = 0; i < products.size(); ++i) {
        timing.Take(static_cast<std::int64_t>(i), products[i]);
        const double seconds = static_cast<double>(i) / demodulator.outputRate();
        if (seconds < 12 || i % 1000 != 0) {
            continue;
        }
        const double since = seconds - settings.leadSeconds;
        const double startSeconds = std::floor(since * settings.baud / 7.5) * 7.5 / settings.baud;
        const double expected =
            (startSeconds + settings.leadSeconds) * demodulator.outputRate() + demodulator.delay();
        offsets += timing.StartNear(expected) - expected;
        ++checked;
    }
    ASSERT_GT(checked, 20);
    EXPECT_NEAR(offsets / checked, 0, 0.03 * timing.bitLength());
}

}  // namespace
}  // namespace skellan::modem
