#include "bit_likelihood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

#include "local_noise.h"
#include "tone_levels.h"

namespace skellan::modem {
namespace {

constexpr std::size_t kMark = 1;  // the upper tone
constexpr double kSignal = 1000;  // a tone's energy over a bit, the noise's being 1

// A tone's filter over one bit: the tone at `amplitude` (or none) and complex noise of
// energy 1.
double Filter(double amplitude, std::mt19937& random) {
    std::normal_distribution<double> noise(0, std::sqrt(0.5));
    std::uniform_real_distribution<double> phase(0, 2 * 3.141592653589793);
    const std::complex<double> value =
        std::polar(amplitude, phase(random)) + std::complex<double>(noise(random), noise(random));
    return std::norm(value);
}

// A character (stop, start, five data bits) of code `code` at `gain` of the learnt level.
CharacterEnergies Character(int code, double gain, std::mt19937& random) {
    CharacterEnergies bits{};
    for (std::size_t k = 0; k < kCharacterBits; ++k) {
        const bool mark = k == 0 || (k >= 2 && ((code >> (k - 2)) & 1));
        const double amplitude = std::sqrt(kSignal * gain);
        bits[k][kMark] = Filter(mark ? amplitude : 0, random);
        bits[k][1 - kMark] = Filter(mark ? 0 : amplitude, random);
    }
    return bits;
}

ToneLevels Learnt(std::mt19937& random) {
    ToneLevels levels;
    for (int i = 0; i < 200; ++i) {
        const CharacterEnergies bits = Character(i % 32, 1, random);
        for (std::size_t k = 0; k < kCharacterBits; ++k) {
            const bool mark = k == 0 || (k >= 2 && (((i % 32) >> (k - 2)) & 1));
            levels.Learn(bits[k], mark ? kMark : 1 - kMark);
        }
        levels.Settle();
    }
    return levels;
}

std::array<double, kCharacterBits> Ones() {
    std::array<double, kCharacterBits> ones{};
    ones.fill(1);
    return ones;
}

// A character far below the learnt level, but far above the noise, reads as clearly as it
// is: a fade must not make a loud bit look like neither tone.
TEST(BitLikelihood, ReadsACharacterDeepInAFadeWhenItStandsAboveTheNoise) {
    std::mt19937 random(11);
    const ToneLevels levels = Learnt(random);
    for (const double fadeDb : {0.0, -10.0, -15.0}) {
        FadeBelief fade;
        const int code = 0b10110;
        for (int repeat = 0; repeat < 3; ++repeat) {  // the fade believed from before
            const CharacterLlr llr = BitLlrs(Character(code, std::pow(10, fadeDb / 10), random),
                                             levels, kMark, Ones(), fade);
            for (std::size_t d = 0; d < 5; ++d) {
                const double sign = ((code >> d) & 1) ? 1 : -1;
                EXPECT_GT(sign * llr.data[d], 3) << fadeDb << " dB, bit " << d;
            }
        }
    }
}

// With one tone 15 dB below the other (a receiver's passband), a bit of the weak tone is
// told mostly by the strong tone's absence. The signal fades smoothly, a few decibels from
// bit to bit: the strong tone gone in one bit while there in the others is no fade, and the
// bit is as sure as the strong tone is clear.
TEST(BitLikelihood, TheStrongToneMissingFromOneBitIsNoFade) {
    std::mt19937 random(14);
    constexpr double kStrong = 150;  // energies over the noise's
    constexpr double kWeak = 7;
    const auto character = [&](int code) {
        CharacterEnergies bits{};
        for (std::size_t k = 0; k < kCharacterBits; ++k) {
            const bool mark = k == 0 || (k >= 2 && ((code >> (k - 2)) & 1));
            bits[k][kMark] = Filter(mark ? std::sqrt(kWeak) : 0, random);
            bits[k][1 - kMark] = Filter(mark ? 0 : std::sqrt(kStrong), random);
        }
        return bits;
    };
    ToneLevels levels;
    for (int i = 0; i < 200; ++i) {
        const CharacterEnergies bits = character(i % 32);
        for (std::size_t k = 0; k < kCharacterBits; ++k) {
            const bool mark = k == 0 || (k >= 2 && (((i % 32) >> (k - 2)) & 1));
            levels.Learn(bits[k], mark ? kMark : 1 - kMark);
        }
        levels.Settle();
    }
    FadeBelief fade;
    double leastMark = 1e300;
    for (int i = 0; i < 200; ++i) {
        const int code = 0b01101;
        const CharacterLlr llr = BitLlrs(character(code), levels, kMark, Ones(), fade);
        for (std::size_t d = 0; d < 5; ++d) {
            if ((code >> d) & 1) {
                leastMark = std::min(leastMark, llr.data[d]);
            } else {
                EXPECT_LT(llr.data[d], -20);
            }
        }
    }
    EXPECT_GT(leastMark, 10);
}

// Where both tones are far louder than the signal could make them (a click, a crash), the
// bit says nothing; and a bit whose time is much noisier than usual says little.
TEST(BitLikelihood, ABitInABurstSaysNothingOrLittle) {
    std::mt19937 random(12);
    const ToneLevels levels = Learnt(random);
    FadeBelief fade;
    CharacterEnergies bits = Character(0b00001, 1, random);
    bits[3] = {50000, 90000};  // data bit 1, both tones
    std::array<double, kCharacterBits> factors = Ones();
    factors[4] = 1000;  // data bit 2: a crash's tail
    bits[4] = {kSignal, 40};
    const CharacterLlr llr = BitLlrs(bits, levels, kMark, factors, fade);
    EXPECT_EQ(llr.data[1], 0);
    EXPECT_LT(std::abs(llr.data[2]), 2);
    EXPECT_GT(llr.data[0], 5);
}

// What the likelihoods say is what happens: of the bits that say they are right to one in
// a thousand, about that few are wrong, near the noise where it matters.
TEST(BitLikelihood, SureBitsAreRightAsOftenAsTheySay) {
    std::mt19937 random(13);
    const ToneLevels levels = [] {
        ToneLevels l;
        std::mt19937 r(14);
        for (int i = 0; i < 400; ++i) {
            for (std::size_t k = 0; k < kCharacterBits; ++k) {
                const BitEnergies bit = {Filter(0, r), Filter(std::sqrt(12.0), r)};
                l.Learn(bit, kMark);
            }
            l.Settle();
        }
        return l;
    }();
    FadeBelief fade;
    std::uniform_int_distribution<int> codes(0, 31);
    int sure = 0;
    int wrong = 0;
    for (int i = 0; i < 8000; ++i) {
        const int code = codes(random);
        CharacterEnergies bits{};
        for (std::size_t k = 0; k < kCharacterBits; ++k) {
            const bool mark = k == 0 || (k >= 2 && ((code >> (k - 2)) & 1));
            bits[k][kMark] = Filter(mark ? std::sqrt(12.0) : 0, random);
            bits[k][1 - kMark] = Filter(mark ? 0 : std::sqrt(12.0), random);
        }
        const CharacterLlr llr = BitLlrs(bits, levels, kMark, Ones(), fade);
        for (std::size_t d = 0; d < 5; ++d) {
            if (std::abs(llr.data[d]) >= std::log(999.0)) {
                ++sure;
                wrong += (llr.data[d] > 0) != (((code >> d) & 1) != 0);
            }
        }
    }
    EXPECT_GT(sure, 8000);
    EXPECT_LE(wrong, sure / 500);
}

// A crash pulls a receiver's AGC down: after it the signal comes back far below the level
// before it. The bits after the burst are judged at their own level, right and sure.
TEST(BitLikelihood, ABitAfterABurstIsNotJudgedAtTheLevelBeforeIt) {
    std::mt19937 random(16);
    const ToneLevels levels = Learnt(random);
    std::uniform_int_distribution<int> codes(0, 31);
    // The gain after the burst, and how many of the 900 bits after it are sure at that SNR.
    for (const auto& [after, leastSure] : {std::pair{0.1, 850}, {0.03, 850}, {0.01, 650}}) {
        int sure = 0;
        int wrong = 0;
        for (int i = 0; i < 300; ++i) {
            FadeBelief fade;
            const int code = codes(random);
            const CharacterEnergies before = Character(code, 1, random);
            CharacterEnergies bits = Character(code, after, random);
            std::copy(before.begin(), before.begin() + 3, bits.begin());
            bits[3] = {80000, 60000};  // data bit 1
            std::array<double, kCharacterBits> factors = Ones();
            factors[3] = 200;
            const CharacterLlr llr = BitLlrs(bits, levels, kMark, factors, fade);
            for (std::size_t d = 2; d < 5; ++d) {
                if (std::abs(llr.data[d]) >= std::log(999.0)) {
                    ++sure;
                    wrong += (llr.data[d] > 0) != (((code >> d) & 1) != 0);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << after;
        EXPECT_GT(sure, leastSure) << after;
    }
}

TEST(LocalNoise, TellsABurstFromTheUsualBand) {
    std::mt19937 random(15);
    ToneLevels levels;
    for (int i = 0; i < 50; ++i) {
        levels.Learn({1, kSignal}, kMark);
        levels.Settle();
    }
    LocalNoise noise;
    std::array<double, kCharacterBits> usual{};
    usual.fill(10);
    for (int i = 0; i < 50; ++i) {
        noise.Learn(usual);
    }
    for (const double factor : noise.Factors(usual, levels)) {
        EXPECT_EQ(factor, 1);
    }
    std::array<double, kCharacterBits> crash = usual;
    crash[3] = 210;
    const auto factors = noise.Factors(crash, levels);
    EXPECT_GT(factors[3], 100);
    EXPECT_EQ(factors[2], 1);
}

// The first character may begin before the first tone sample, its bits silent: the usual
// band is learnt all the same, and the usual band afterwards is no burst.
TEST(LocalNoise, LearnsTheUsualBandAfterASilentFirstCharacter) {
    ToneLevels levels;
    levels.Learn({1, kSignal}, kMark);
    levels.Settle();
    LocalNoise noise;
    noise.Learn(std::array<double, kCharacterBits>{});
    std::array<double, kCharacterBits> usual{};
    usual.fill(10);
    for (int i = 0; i < 50; ++i) {
        noise.Learn(usual);
    }
    for (const double factor : noise.Factors(usual, levels)) {
        EXPECT_NEAR(factor, 1, 0.05);
    }
}

// A receiver's AGC turns signal and noise down alike when a burst comes (in the audio, or
// only beside it), by tens of decibels, and lets them back over seconds: each bit is taken
// back up by its fall, so that the levels learnt before still hold. A fade, a speech pause
// and a burst alone are no AGC.
struct GainCase {
    const char* name;
    std::array<double, kCharacterBits> scale;  // of each bit's signal and noise
    std::array<double, kCharacterBits> extra;  // band energy added to each bit (a burst)
    bool faded;                                // the signal gone, the noise as usual
    double bandScale;                          // of the band alone (a speech pause)
    // Expected: a bit taken up by its own fall is measured against the quietest usual bits,
    // so it may be taken up by a little less.
    std::array<double, kCharacterBits> gains;
};

constexpr double kDown = 1e-3;  // 30 dB
constexpr std::array<double, kCharacterBits> kAsUsual = {1, 1, 1, 1, 1, 1, 1};
constexpr std::array<double, kCharacterBits> kAllDown = {kDown, kDown, kDown, kDown,
                                                         kDown, kDown, kDown};
constexpr std::array<double, kCharacterBits> kNone = {};

const GainCase kGainCases[] = {
    {"AsUsual", kAsUsual, kNone, false, 1, kAsUsual},
    {"TurnedDown", kAllDown, kNone, false, 1, kAllDown},
    {"Fade", kAsUsual, kNone, true, 1, kAsUsual},
    {"SpeechPause", kAsUsual, kNone, false, 0.1, kAsUsual},
    {"BurstAlone", kAsUsual, {0, 0, 0, 300, 300, 0, 0}, false, 1, kAsUsual},
    {"TurnedDownAtTheLastBits",
     {1, 1, 1, 1, 1, kDown, kDown},
     kNone,
     false,
     1,
     {1, 1, 1, 1, 1, kDown, kDown}},
    // Under the burst the AGC fell with, the signal is as far down as after it.
    {"TurnedDownByABurst",
     {1, 1, kDown, kDown, kDown, kDown, kDown},
     {0, 0, 300, 300, 0, 0, 0},
     false,
     1,
     {1, 1, kDown, kDown, kDown, kDown, kDown}},
};

class AgcGain : public testing::TestWithParam<GainCase> {};

TEST_P(AgcGain, TakesEachBitBackUpByTheAgcsFall) {
    const GainCase& c = GetParam();
    std::mt19937 random(3);
    std::normal_distribution<double> spread(1, 0.1);  // the band over a bit of plain noise
    const ToneLevels levels = Learnt(random);
    LocalNoise noise;
    const auto band = [&](double scale, double extra) {
        return 10 * spread(random) * scale + extra;
    };
    for (int i = 0; i < 60; ++i) {
        std::array<double, kCharacterBits> usual{};
        for (double& energy : usual) {
            energy = band(1, 0);
        }
        noise.Learn(usual);
    }
    CharacterEnergies bits = Character(0b10110, c.faded ? 0 : 1, random);
    std::array<double, kCharacterBits> heard{};
    for (std::size_t k = 0; k < kCharacterBits; ++k) {
        bits[k][0] *= c.scale[k];
        bits[k][1] *= c.scale[k];
        heard[k] = band(c.scale[k] * c.bandScale, c.extra[k]);
    }
    const auto gains = noise.FollowGain(bits, heard, levels);
    for (std::size_t k = 0; k < kCharacterBits; ++k) {
        EXPECT_GT(gains[k] / c.gains[k], 0.8) << "bit " << k;
        EXPECT_LT(gains[k] / c.gains[k], 1.5) << "bit " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AgcGain, testing::ValuesIn(kGainCases),
                         [](const testing::TestParamInfo<GainCase>& info) {
                             return info.param.name;
                         });

// Each tone keeps its own level: a passband may take one down by 15 dB.
TEST(ToneLevels, LearnsEachTonesLevelAndNoise) {
    ToneLevels levels;
    for (int i = 0; i < 100; ++i) {
        levels.Learn({3.2, 1}, 0);
        levels.Learn({2, 101}, 1);
        levels.Settle();
    }
    EXPECT_NEAR(levels.signal(0), 1.2, 0.05);
    EXPECT_NEAR(levels.signal(1), 100, 1);
    EXPECT_NEAR(levels.noise(0), 2, 0.05);
    EXPECT_NEAR(levels.noise(1), 1, 0.05);
}

// A level learnt far too low (deep in a fade, or from a pair found late) climbs back to the
// signal's; and a bit that was misread, its loud tone taken for noise, barely moves the noise.
TEST(ToneLevels, RecoversFromALevelLearntFarTooLowAndShrugsOffMisreadBits) {
    ToneLevels levels;
    for (int i = 0; i < 100; ++i) {
        levels.Learn({1, 2}, 1);
        levels.Learn({2, 1}, 0);
        levels.Settle();
    }
    ASSERT_NEAR(levels.signal(1), 1, 0.1);
    for (int i = 0; i < 200; ++i) {
        levels.Learn({1, 1001}, 1);
        levels.Learn({1001, 1}, 0);
        levels.Settle();
    }
    EXPECT_NEAR(levels.signal(1), 1000, 50);
    EXPECT_NEAR(levels.signal(0), 1000, 50);
    for (int i = 0; i < 1000; ++i) {
        // One bit in fifty read as the lower tone where the upper was sent.
        levels.Learn(i % 50 == 0 ? BitEnergies{1, 1001} : BitEnergies{1001, 1}, 0);
        levels.Settle();
    }
    EXPECT_LT(levels.noise(1), 1.5);
}

}  // namespace
}  // namespace skellan::modem
