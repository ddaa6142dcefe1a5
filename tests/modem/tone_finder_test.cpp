#include "tone_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "pass_generator.h"

namespace skellan::modem {
namespace {

struct FinderCase {
    const char* name;
    double upperToneDb;
    std::vector<double> carriersHz;
    double snrDb;
    double lowerHz = 1275;
    double skirtDbPer100Hz = 0;  // beyond a passband ending 200 Hz below the upper tone
    double carrierDb = 0;        // the carriers' level against the signal
};

class FinderCases : public testing::TestWithParam<FinderCase> {};

// The pair is found and its middle told within a few hertz: with one tone 15 dB down (a
// receiver's passband), or a carrier near a tone or between them.
TEST_P(FinderCases, FindsThePairAndItsMiddle) {
    const FinderCase& c = GetParam();
    test::FskSettings settings;
    settings.spaceHz = c.lowerHz;
    settings.markHz = c.lowerHz + 850;
    if (c.skirtDbPer100Hz > 0) {
        settings.passbandHighHz = settings.markHz - 200;
        settings.skirtDbPer100Hz = c.skirtDbPer100Hz;
    }
    settings.upperToneDb = c.upperToneDb;
    settings.carriersHz = c.carriersHz;
    settings.carrierDb = c.carrierDb;
    settings.snrDb = c.snrDb;
    const test::PassText pass = test::MakePassText(250, 3);
    const std::vector<float> audio = test::Modulate(test::TeleprinterCodes(pass.text), settings);
    ToneFinder finder(settings.sampleRate, 850);
    double worst = 0;
    for (std::size_t at = 0; at < audio.size(); at += 800) {
        finder.Process(std::span<const float>(audio).subspan(
            at, std::min<std::size_t>(800, audio.size() - at)));
        if (at > 5 * 8000 && at + 5 * 8000 < audio.size()) {
            ASSERT_TRUE(finder.found());
            worst = std::max(worst, std::abs(finder.centre() - (c.lowerHz + 425)));
        }
    }
    EXPECT_LT(worst, 8) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, FinderCases,
    testing::Values(FinderCase{"Plain", 0, {}, 0}, FinderCase{"UpperToneWeak", -15, {}, 6},
                    FinderCase{"CarrierNearATone", 0, {1315}, 6},
                    FinderCase{"CarrierInTheMiddle", 0, {1713}, 6},
                    // A steady carrier beside a tone, with the other tone's skirt, outscored
                    // the keyed pair.
                    FinderCase{"Carrier80HzFromATone", 0, {1355}, 6},
                    FinderCase{"LouderCarrierNearATone", 0, {1040}, 6, 1000, 0, 12},
                    // The noise falls with the tone: weighed against the noise across the
                    // band, the tone is not there.
                    FinderCase{"UpperToneOnTheSkirt", 0, {}, 6, 1000, 6}),
    [](const testing::TestParamInfo<FinderCase>& info) { return std::string(info.param.name); });

// Before the keying starts only one tone is on. Its skirt with a chance peak of noise 850 Hz
// away is no pair: the pair first reported is the one that is keyed.
TEST(ToneFinder, TakesNoSingleToneForAPairBeforeTheKeyingStarts) {
    test::FskSettings settings;
    settings.markHz = 2200;
    settings.spaceHz = 3050;
    settings.upperToneDb = -13.5;
    settings.snrDb = 20;
    settings.leadSeconds = 1.5;
    const std::vector<int> codes = test::TeleprinterCodes("RYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRY");
    int wrong = 0;
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        settings.seed = seed;
        const std::vector<float> audio = test::Modulate(codes, settings);
        ToneFinder finder(settings.sampleRate, 850);
        for (std::size_t at = 0; at < audio.size() && !finder.found(); at += 800) {
            finder.Process(std::span<const float>(audio).subspan(
                at, std::min<std::size_t>(800, audio.size() - at)));
        }
        ASSERT_TRUE(finder.found()) << seed;
        wrong += std::abs(finder.centre() - 2625) > 10;
    }
    EXPECT_EQ(wrong, 0);
}

// A keyer of two free-running oscillators gives each tone a steady line, and a text that
// repeats gives both a comb of them: lines with a partner the shift away are the pair's own,
// not carriers to set aside (set aside, the middle came out 10 Hz off).
TEST(ToneFinder, KeepsTheLinesOfTheKeyedPair) {
    for (const bool continuous : {false, true}) {
        test::FskSettings settings;
        settings.phaseContinuous = continuous;
        settings.snrDb = 20;
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text += "RY";
        }
        const std::vector<float> audio = test::Modulate(test::TeleprinterCodes(text), settings);
        ToneFinder finder(settings.sampleRate, 850);
        double worst = 0;
        for (std::size_t at = 0; at + 800 <= audio.size(); at += 800) {
            finder.Process(std::span<const float>(audio).subspan(at, 800));
            if (at > 5 * 8000) {
                ASSERT_TRUE(finder.present()) << continuous;
                worst = std::max(worst, std::abs(finder.centre() - 1700));
            }
        }
        EXPECT_LT(worst, 8) << continuous;
    }
}

// Adds a steady tone of `amplitude` at `hz` to `audio` from `fromSeconds` to `toSeconds`.
void AddTone(std::vector<float>& audio, double rate, double hz, double amplitude,
             double fromSeconds, double toSeconds) {
    const auto end = std::min(audio.size(), static_cast<std::size_t>(toSeconds * rate));
    for (auto i = static_cast<std::size_t>(fromSeconds * rate); i < end; ++i) {
        const double t = static_cast<double>(i) / rate;
        audio[i] += static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * t));
    }
}

// Before the keying starts only one tone is on, and a weaker carrier 850 Hz below it (a
// voice's formant, another station) passes for its partner. Once the keying shows the pair on
// the other side, sharing the tone, the finder moves to it: it is the signal, as no signal
// has tones on both sides of one.
TEST(ToneFinder, LeavesAPartnerThatTheKeyingShowsIsNotTheSignals) {
    test::FskSettings settings;
    settings.markHz = 1275;
    settings.spaceHz = 2125;
    settings.snrDb = 10;
    settings.leadSeconds = 1.5;
    const test::PassText pass = test::MakePassText(150, 5);
    std::vector<float> audio = test::Modulate(test::TeleprinterCodes(pass.text), settings);
    const double rate = settings.sampleRate;
    AddTone(audio, rate, 425, 0.3 * settings.amplitude, 0, 1e9);
    ToneFinder finder(rate, 850);
    std::vector<double> centres;
    for (std::size_t at = 0; at + 800 <= audio.size(); at += 800) {
        finder.Process(std::span<const float>(audio).subspan(at, 800));
        if (finder.found()) {
            centres.push_back(finder.centre());
        }
    }
    ASSERT_FALSE(centres.empty());
    EXPECT_NEAR(centres.front(), 850, 8);  // the carrier and the mark tone, as it was at first
    EXPECT_NEAR(centres.back(), 1700, 8);
}

// Two tones 850 Hz apart that stand out for a few seconds (a voice's formants, another
// station) while the signal goes on do not take the finder away from it: a retune would
// have taken the signal's tones away.
TEST(ToneFinder, StaysWithTheSignalWhileAnotherPairStandsOutForAWhile) {
    test::FskSettings settings;
    settings.markHz = 2125;
    settings.spaceHz = 1275;
    settings.snrDb = 6;
    const test::PassText pass = test::MakePassText(150, 4);
    std::vector<float> audio = test::Modulate(test::TeleprinterCodes(pass.text), settings);
    const double rate = settings.sampleRate;
    AddTone(audio, rate, 2400, settings.amplitude, 10, 13);
    AddTone(audio, rate, 3250, settings.amplitude, 10, 13);
    ToneFinder finder(rate, 850);
    double worst = 0;
    for (std::size_t at = 0; at < static_cast<std::size_t>(20 * rate); at += 800) {
        finder.Process(std::span<const float>(audio).subspan(at, 800));
        if (at > 5 * rate) {
            worst = std::max(worst, std::abs(finder.centre() - 1700));
        }
    }
    EXPECT_LT(worst, 8);
}

}  // namespace
}  // namespace skellan::modem
