#include "bit_likelihood.h"

#include <algorithm>
#include <cmath>

#include "log_bessel.h"

namespace skellan::modem {
namespace {

// The signal's power against its learnt level, and how likely each is before a character is
// heard: mostly as learnt, sometimes faded a little or deeply, or gone.
constexpr std::array<double, 9> kFade = {0, 0.003, 0.01, 0.03, 0.1, 0.3, 1, 2.5, 6};
constexpr std::array<double, 9> kFadePrior = {0.01, 0.02, 0.03, 0.04, 0.07, 0.13, 0.55, 0.1, 0.05};
constexpr double kChange = 0.01;  // of the belief, from one character to the next ...
// ... and from one bit to another within a character, to a level next to the character's:
// the signal fades smoothly, a few decibels from bit to bit (steps come with bursts) ...
constexpr double kWithin = 0.01;
// ... and seldom to any level: a stretch gone (a dropout, samples blanked). Where both tones
// are gone that is all a bit says; but a tone gone from one bit while the other tone is
// there is seldom a fade: with one tone far down, such a bit is told by the strong tone's
// absence, and a chance of a jump as likely as a fade capped it at some 7 nats.
constexpr double kJump = 1e-4;
// After a burst the level may have stepped (an AGC pulled down by a crash): this likely at
// each bit after one, at most this likely in all.
constexpr double kBurstNoise = 20;  // a bit this much noisier than usual counts as a burst
constexpr double kStepAfterBurst = 0.3;
constexpr double kMostStep = 0.6;

double LogSumExp(double a, double b) {
    return std::max(a, b) + std::log1p(std::exp(-std::abs(a - b)));
}

}  // namespace

double FadeLevel(std::size_t j) {
    return kFade[j];
}

FadeBelief::FadeBelief() {
    std::copy(kFadePrior.begin(), kFadePrior.end(), weights_.begin());
}

std::array<double, FadeBelief::kLevels> FadeBelief::Prior() const {
    std::array<double, kLevels> prior{};
    for (std::size_t j = 0; j < kLevels; ++j) {
        prior[j] = (1 - kChange) * weights_[j] + kChange * kFadePrior[j];
    }
    return prior;
}

CharacterLlr BitLlrs(const CharacterEnergies& bits, const ToneLevels& levels, std::size_t markTone,
                     const std::array<double, kCharacterBits>& noiseFactors, FadeBelief& fade) {
    constexpr std::size_t kLevels = kFade.size();
    const std::size_t spaceTone = 1 - markTone;
    // evidence[k][tone][j]: log of the Rician over the Rayleigh density of bit k's filter at
    // that tone, the tone sent at fade j.
    std::array<std::array<std::array<double, kLevels>, 2>, kCharacterBits> evidence{};
    std::array<bool, kCharacterBits> burst{};
    for (std::size_t k = 0; k < kCharacterBits; ++k) {
        burst[k] =
            levels.Burst(bits[k], 0, noiseFactors[k]) && levels.Burst(bits[k], 1, noiseFactors[k]);
        for (std::size_t tone = 0; tone < 2; ++tone) {
            const double noise = std::max(levels.noise(tone) * noiseFactors[k], 1e-30);
            const double magnitude = std::sqrt(bits[k][tone]);
            for (std::size_t j = 0; j < kLevels; ++j) {
                const double power = kFade[j] * levels.signal(tone);
                evidence[k][tone][j] =
                    LogBesselI0(2 * std::sqrt(power) * magnitude / noise) - power / noise;
            }
        }
    }
    // How well each fade explains each bit: known bits at their tone, data bits at either.
    std::array<std::array<double, kLevels>, kCharacterBits> part{};
    for (std::size_t j = 0; j < kLevels; ++j) {
        part[0][j] = evidence[0][markTone][j];
        part[1][j] = evidence[1][spaceTone][j];
        for (std::size_t k = 2; k < kCharacterBits; ++k) {
            part[k][j] =
                LogSumExp(evidence[k][markTone][j], evidence[k][spaceTone][j]) - std::log(2.0);
        }
    }
    const std::array<double, kLevels> prior = fade.Prior();
    std::array<double, kLevels> fresh{};
    std::copy(kFadePrior.begin(), kFadePrior.end(), fresh.begin());

    // Where the level may step: right after a burst, or a bit far noisier than usual (an AGC
    // that a crash pulled down lets the signal back at another level).
    std::array<double, kCharacterBits> stepChance{};
    double allSteps = 0;
    for (std::size_t k = 0; k + 1 < kCharacterBits; ++k) {
        if (burst[k] || noiseFactors[k] > kBurstNoise) {
            stepChance[k + 1] = kStepAfterBurst;
            allSteps += kStepAfterBurst;
        }
    }
    if (allSteps > kMostStep) {
        for (double& chance : stepChance) {
            chance *= kMostStep / allSteps;
        }
        allSteps = kMostStep;
    }

    // The level of bits [from, to) but `skipped`, from `before`: how well the bits are
    // explained (a log), and the belief after them.
    struct Segment {
        double logLikelihood = 0;
        std::array<double, kLevels> weight{};
    };
    const auto segment = [&](std::size_t from, std::size_t to, std::size_t skipped,
                             const std::array<double, kLevels>& before) {
        Segment result;
        double top = -1e300;
        for (std::size_t j = 0; j < kLevels; ++j) {
            double sum = before[j] > 0 ? std::log(before[j]) : -1e300;
            for (std::size_t other = from; other < to; ++other) {
                if (other != skipped && !burst[other]) {
                    sum += part[other][j];
                }
            }
            result.weight[j] = sum;
            top = std::max(top, sum);
        }
        double total = 0;
        for (double& w : result.weight) {
            w = std::exp(w - top);
            total += w;
        }
        for (double& w : result.weight) {
            w /= total;
        }
        result.logLikelihood = top + std::log(total);
        return result;
    };
    // The level at bit `at` from every bit but `skipped`: one level for the character, or,
    // where a step may come, a mixture over where it came, the bits after it at a level of
    // their own.
    const auto belief = [&](std::size_t at, std::size_t skipped) {
        const Segment whole = segment(0, kCharacterBits, skipped, prior);
        if (allSteps <= 0) {
            return whole.weight;
        }
        std::array<double, kCharacterBits + 1> logChance{};
        std::array<std::array<double, kLevels>, kCharacterBits + 1> weights{};
        logChance[0] = std::log(1 - allSteps) + whole.logLikelihood;
        weights[0] = whole.weight;
        double top = logChance[0];
        for (std::size_t t = 1; t < kCharacterBits; ++t) {
            logChance[t] = -1e300;
            if (stepChance[t] <= 0) {
                continue;
            }
            const Segment first = segment(0, t, skipped, prior);
            const Segment second = segment(t, kCharacterBits, skipped, fresh);
            logChance[t] = std::log(stepChance[t]) + first.logLikelihood + second.logLikelihood;
            weights[t] = at < t ? first.weight : second.weight;
            top = std::max(top, logChance[t]);
        }
        std::array<double, kLevels> weight{};
        double total = 0;
        for (std::size_t t = 0; t < kCharacterBits; ++t) {
            const double chance = std::exp(logChance[t] - top);
            total += chance;
            for (std::size_t j = 0; j < kLevels; ++j) {
                weight[j] += chance * weights[t][j];
            }
        }
        for (double& w : weight) {
            w /= total;
        }
        return weight;
    };
    const auto llrOf = [&](std::size_t k) {
        if (burst[k]) {
            return 0.0;
        }
        const std::array<double, kLevels> weight = belief(k, k);
        double mark = -1e300;
        double space = -1e300;
        for (std::size_t j = 0; j < kLevels; ++j) {
            double near = 0;  // the character's belief a level up or down
            for (std::size_t i = j > 0 ? j - 1 : 0; i <= std::min(j + 1, kLevels - 1); ++i) {
                near += weight[i] / 3;
            }
            const double w =
                std::log((1 - kWithin - kJump) * weight[j] + kWithin * near + kJump * prior[j]);
            mark = LogSumExp(mark, w + evidence[k][markTone][j]);
            space = LogSumExp(space, w + evidence[k][spaceTone][j]);
        }
        return mark - space;
    };
    fade.Set(belief(kCharacterBits - 1, kCharacterBits));
    CharacterLlr llr;
    for (std::size_t j = 0; j < kLevels; ++j) {
        llr.fade[j] = (1 - kWithin) * fade.weights()[j] + kWithin * prior[j];
    }
    llr.burst = burst;
    llr.start = llrOf(1);
    for (std::size_t d = 0; d < 5; ++d) {
        llr.data[d] = llrOf(d + 2);
    }
    return llr;
}

}  // namespace skellan::modem
