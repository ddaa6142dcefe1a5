#include "code_likelihood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <random>
#include <utility>

#include "character_slot.h"

namespace skellan::modem {
namespace {

constexpr std::size_t kMark = 1;  // the upper tone
constexpr double kBitSnr = 8;     // a tone's energy over a bit against its noise's (9 dB)

// How a character's tones are made: the phase of a tone may run on through a run of bits
// or start afresh at every bit, and may turn steadily from bit to bit (a tone a little off
// where the filter expects it). Where it runs on, it may also move on through the other
// tone's bits by a steady step, the lower tone's that of `jumpPerOtherBit` and the upper's
// the opposite (one oscillator whose frequency is keyed; nothing for two free-running
// oscillators), or start afresh after them.
struct Keying {
    bool phaseRunsOn = true;
    double turnPerBit = 0;
    std::optional<double> jumpPerOtherBit;
    double jumpError = 0;  // the spread of the step over each stretch (edges keyed unevenly)
};

// Bit k: 0 the end of the stop bits before, 1 the start bit, data, then the stop bit after.
bool Mark(int code, std::size_t k) {
    return k == 0 || k >= kCharacterBits || (k >= 2 && ((code >> (k - 2)) & 1));
}

// A character's bits and, in `stop`, the first stop bit after it.
CharacterSums Character(int code, const Keying& keying, std::mt19937& random,
                        BitSums* stop = nullptr, double bitSnr = kBitSnr) {
    std::normal_distribution<double> noise(0, std::sqrt(0.5));
    std::uniform_real_distribution<double> anyPhase(0, 2 * std::numbers::pi);
    std::array<BitSums, kCharacterBits + 1> bits{};
    double phase = anyPhase(random);
    std::array<double, 2> across = {anyPhase(random), anyPhase(random)};  // each tone's
    for (std::size_t k = 0; k < bits.size(); ++k) {
        const bool mark = Mark(code, k);
        const std::size_t sent = mark ? kMark : 1 - kMark;
        if (keying.phaseRunsOn && keying.jumpPerOtherBit) {
            // An edge off its time moves the step over the stretch of the other tone after it.
            const bool edge = k > 0 && mark != Mark(code, k - 1);
            const double error = keying.jumpError > 0 && edge
                                     ? keying.jumpError * noise(random) * std::sqrt(2.0)
                                     : 0;
            for (std::size_t tone = 0; tone < 2; ++tone) {
                const double step = *keying.jumpPerOtherBit + error;
                const double jump = tone == 0 ? step : -step;
                across[tone] += keying.turnPerBit + (tone == sent ? 0 : jump);
            }
            phase = across[sent];
        } else {
            if (!keying.phaseRunsOn || (k > 0 && mark != Mark(code, k - 1))) {
                phase = anyPhase(random);
            }
            phase += keying.turnPerBit;
        }
        for (std::size_t tone = 0; tone < 2; ++tone) {
            bits[k][tone] = {noise(random), noise(random)};
        }
        bits[k][sent] += std::polar(std::sqrt(bitSnr), phase);
    }
    if (stop) {
        *stop = bits.back();
    }
    CharacterSums sums{};
    std::copy(bits.begin(), bits.begin() + kCharacterBits, sums.begin());
    return sums;
}

ToneLevels Learnt() {
    ToneLevels levels;
    for (int i = 0; i < 400; ++i) {
        levels.Learn({1, 1 + kBitSnr}, kMark);
        levels.Learn({1 + kBitSnr, 1}, 1 - kMark);
        levels.Settle();
    }
    return levels;
}

CharacterLlr Steady() {
    CharacterLlr llr;
    llr.fade[6] = 1;  // at the learnt level
    return llr;
}

struct Tally {
    int sure = 0;   // characters whose likeliest code has a posterior of 0.999 or more
    int wrong = 0;  // of those
};

Tally Read(const Keying& keying, bool asRuns, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> codes(0, 31);
    const ToneLevels levels = Learnt();
    std::array<double, kCharacterBits> ones{};
    ones.fill(1);
    PhaseStep step;
    Tally tally;
    for (int i = 0; i < 4000; ++i) {
        const int code = codes(random);
        BitSums stop{};
        const CharacterSums sums = Character(code, keying, random, &stop);
        CharacterSlot slot;
        if (asRuns) {
            SetCodeLikelihoods(CodeLikelihoods(sums, stop, levels, kMark, ones, Steady(), step),
                               slot);
            if (slot.confidence > 0.99) {
                step.Learn(sums, slot.code, kMark, {}, levels);
            }
        } else {  // each bit on its own, as the bits' likelihood ratios give it
            std::array<double, 5> llr{};
            for (std::size_t d = 0; d < 5; ++d) {
                const auto& bit = sums[d + 2];
                const double a = 2 * std::sqrt(kBitSnr);
                llr[d] = std::log(std::cyl_bessel_i(0.0, a * std::abs(bit[kMark]))) -
                         std::log(std::cyl_bessel_i(0.0, a * std::abs(bit[1 - kMark])));
            }
            SetCodeLikelihoods(llr, slot);
        }
        if (slot.confidence >= 0.999) {
            ++tally.sure;
            tally.wrong += slot.code != code;
        }
    }
    return tally;
}

struct KeyingCase {
    const char* name;
    Keying keying;
};

const KeyingCase kKeyings[] = {
    {"PhaseNewAfterEveryRun", {true, 0, std::nullopt}},
    {"ToneOffByAFewHertz", {true, 0.6, std::nullopt}},  // 4 Hz at 45.45 baud
    {"PhaseNewAtEveryBit", {false, 0, std::nullopt}},
    {"OneKeyedOscillator", {true, 0.6, 2.2}},
    {"TwoFreeRunningOscillators", {true, 0.6, 0.0}},
};

class CodeLikelihood : public testing::TestWithParam<KeyingCase> {};

// What the likelihoods say is what happens: of the characters sure to one in a thousand,
// about that few are wrong, whether or not the phase really runs on through a run.
TEST_P(CodeLikelihood, SureCharactersAreRightAsOftenAsTheySay) {
    const Tally tally = Read(GetParam().keying, true, 21);
    EXPECT_GT(tally.sure, 1000);
    EXPECT_LE(tally.wrong, tally.sure / 500 + 1);
}

INSTANTIATE_TEST_SUITE_P(Keyings, CodeLikelihood, testing::ValuesIn(kKeyings),
                         [](const testing::TestParamInfo<KeyingCase>& info) {
                             return info.param.name;
                         });

// A keyer whose step through the other tone misses by a few tenths of a radian (edges keyed
// at a recorder's samples, a clock that jitters a little), a strong signal, and a data bit of
// each character under a crash: a code that puts the crashed bit in the other tone turns the
// tones' later runs by the step, and where the step is small that can line them up better
// than the code sent. At this strength a misalignment of 0.3 rad costs many nats, so the
// misses must be allowed for, or such codes are read as sure (before: 2 to 6 % of the sure
// characters wrong).
TEST(CodeLikelihood, AnUnsteadyStepMakesNoCodeSureUnderCrashes) {
    constexpr double kStrong = 150;  // 22 dB
    constexpr double kCrash = 100;   // the crashed bit's noise against the usual
    ToneLevels levels;
    for (int i = 0; i < 400; ++i) {
        levels.Learn({1, 1 + kStrong}, kMark);
        levels.Learn({1 + kStrong, 1}, 1 - kMark);
        levels.Settle();
    }
    for (const auto& [jump, miss] : {std::pair{0.25, 0.25}, std::pair{0.5, 0.4}}) {
        std::mt19937 random(26);
        std::uniform_int_distribution<int> codes(0, 31);
        std::uniform_int_distribution<std::size_t> dataBits(2, kCharacterBits - 1);
        std::normal_distribution<double> crashNoise(0, std::sqrt(kCrash / 2));
        const Keying keying{true, 0.1, jump, miss};
        PhaseStep step;
        for (int i = 0; i < 300; ++i) {  // the step as it is learnt from clean characters
            const int code = codes(random);
            step.Learn(Character(code, keying, random, nullptr, kStrong), code, kMark, {}, levels);
        }
        ASSERT_GT(step.jumpSteadiness(), 0.5) << jump;  // the step is believed
        Tally tally;
        for (int i = 0; i < 3000; ++i) {
            const int code = codes(random);
            BitSums stop{};
            CharacterSums sums = Character(code, keying, random, &stop, kStrong);
            std::array<double, kCharacterBits> noiseFactors{};
            noiseFactors.fill(1);
            const std::size_t crashed = dataBits(random);
            noiseFactors[crashed] = kCrash;
            for (auto& tone : sums[crashed]) {
                tone += std::complex<double>(crashNoise(random), crashNoise(random));
            }
            CharacterSlot slot;
            SetCodeLikelihoods(
                CodeLikelihoods(sums, stop, levels, kMark, noiseFactors, Steady(), step), slot);
            if (slot.confidence >= 0.999) {
                ++tally.sure;
                tally.wrong += slot.code != code;
            }
        }
        EXPECT_GT(tally.sure, 400) << jump;
        EXPECT_LE(tally.wrong, tally.sure / 500 + 1) << jump;
    }
}

// Where the phase runs on, runs of a tone make many more characters sure than their bits one
// by one, also when the tone is a few hertz off.
TEST(CodeLikelihood, RunsOfOneToneMakeMoreCharactersSure) {
    const int bitByBit = Read({true, 0, std::nullopt}, false, 22).sure;
    for (const double turn : {0.0, 0.6}) {
        EXPECT_GT(Read({true, turn, std::nullopt}, true, 22).sure, bitByBit * 5 / 4) << turn;
    }
}

// Where one keyed oscillator moves each tone's phase on steadily through the other tone's
// bits, all a tone's bits in a character are one filter, and a code that puts a bit in the
// wrong tone turns the tone's later bits away: fewer than half as many characters are left
// in doubt as from the runs alone. (Two free-running oscillators, whose phase does not move
// on, gain far less: a wrong bit turns nothing.)
TEST(CodeLikelihood, PhaseThroughTheOtherTonesBitsMakesMoreCharactersSure) {
    const int runsInDoubt = 4000 - Read({true, 0.6, std::nullopt}, true, 25).sure;
    EXPECT_LT(4000 - Read({true, 0.6, 2.2}, true, 25).sure, runsInDoubt / 2);
}

// A last data bit of mark runs on into the stop bit after it: where the phase runs on, that
// makes more characters ending in mark sure (P against I, which differ in that bit alone).
TEST(CodeLikelihood, LastMarkBitRunsOnIntoTheStopBit) {
    const ToneLevels levels = Learnt();
    std::array<double, kCharacterBits> ones{};
    ones.fill(1);
    const PhaseStep step;
    const int p = 0b10110;  // 0 1 1 0 1, first bit first
    std::uniform_real_distribution<double> anyPhase(0, 2 * std::numbers::pi);
    std::array<int, 2> sure{};  // the stop bit as sent, and with its phase broken
    for (const bool broken : {false, true}) {
        std::mt19937 random(24);
        for (int i = 0; i < 2000; ++i) {
            BitSums stop{};
            const CharacterSums sums = Character(p, {true, 0, std::nullopt}, random, &stop);
            if (broken) {
                stop[kMark] *= std::polar(1.0, anyPhase(random));
            }
            CharacterSlot slot;
            SetCodeLikelihoods(CodeLikelihoods(sums, stop, levels, kMark, ones, Steady(), step),
                               slot);
            sure[broken] += slot.confidence >= 0.999 && slot.code == p;
        }
    }
    EXPECT_GT(sure[0], sure[1] * 5 / 4);  // about 1.7 times
}

// The steady turn of a tone a few hertz off, and the step by which its phase moves on
// through the other tone's bits, are learnt from the characters read; where the phase starts
// afresh after a run, the step is seen to be unsteady.
TEST(CodeLikelihood, LearnsATonesSteadyTurnAndItsStepThroughTheOtherTone) {
    std::mt19937 random(23);
    const ToneLevels levels = Learnt();
    PhaseStep step;
    PhaseStep fresh;
    for (int i = 0; i < 300; ++i) {
        const int code = i % 32;
        step.Learn(Character(code, {true, -0.6, 2.2}, random), code, kMark, {}, levels);
        fresh.Learn(Character(code, {true, -0.6, std::nullopt}, random), code, kMark, {}, levels);
    }
    for (const std::size_t tone : {std::size_t{0}, std::size_t{1}}) {
        EXPECT_NEAR(step.turn(tone), -0.6, 0.05);
        EXPECT_NEAR(step.jump(tone), tone == 0 ? 2.2 : -2.2, 0.05);
    }
    EXPECT_GT(step.jumpSteadiness(), 0.9);
    EXPECT_LT(fresh.jumpSteadiness(), 0.3);
}

}  // namespace
}  // namespace skellan::modem
