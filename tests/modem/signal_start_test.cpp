#include "signal_start.h"

#include <gtest/gtest.h>

#include <vector>

#include "pass_generator.h"
#include "tone_demodulator.h"

namespace skellan::modem {
namespace {

struct StartCase {
    const char* name;
    double quietSeconds;  // noise alone before the signal
    double snrDb;
    double spinFadeDb;
    double lowestStart;  // where reading may begin, seconds
    double highestStart;
};

class SignalStartCases : public testing::TestWithParam<StartCase> {};

// Ten seconds as the receiver keeps them when it has found a pair: where noise came before
// the signal, reading begins within the second before the signal (its steady lead tone
// included); where the signal fills them, or its end is not clearly there, at the start.
TEST_P(SignalStartCases, BeginsWhereTheSignalDoes) {
    const StartCase& c = GetParam();
    test::FskSettings settings;
    settings.markHz = 2125;
    settings.spaceHz = 1275;
    settings.snrDb = c.snrDb;
    settings.quietSeconds = c.quietSeconds;
    settings.spinFadeDb = c.spinFadeDb;
    settings.spinPeriodSeconds = 4.5;
    settings.spinFadeSeconds = 0.5;
    settings.seed = 7;
    const test::PassText pass = test::MakePassText(120, 5);
    std::vector<float> audio = test::Modulate(test::TeleprinterCodes(pass.text), settings);
    audio.resize(static_cast<std::size_t>(10 * settings.sampleRate));
    ToneDemodulator demodulator(settings.sampleRate, 5, 850);
    demodulator.Tune(1700);
    std::vector<ToneProducts> products;
    demodulator.Process(audio, products);
    const double start = SignalStartSeconds(products, demodulator.outputRate());
    EXPECT_GE(start, c.lowestStart);
    EXPECT_LE(start, c.highestStart);
}

INSTANTIATE_TEST_SUITE_P(Kept, SignalStartCases,
                         testing::Values(StartCase{"NoiseThenSignal", 6, 0, 0, 5, 6},
                                         StartCase{"NoiseThenWeakSignal", 4.3, -8, 0, 3.3, 4.3},
                                         StartCase{"NoiseThenFadingSignal", 3.2, 4, 20, 2.2, 3.2},
                                         StartCase{"SignalThroughout", 0, -8, 0, 0, 0},
                                         StartCase{"FadingSignalThroughout", 0, 0, 20, 0, 0},
                                         StartCase{"NoiseThroughout", 20, 0, 0, 0, 0},
                                         StartCase{"SignalOnlyAtTheEnd", 9, 6, 0, 0, 0}),
                         [](const testing::TestParamInfo<StartCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace skellan::modem
