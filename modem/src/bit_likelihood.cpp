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
constexpr double kWithin = 0.01;  // ... and from one bit to another within a character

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
    // The fade from the characters before and this one's bits but `skipped`, normalised.
    const auto belief = [&](std::size_t skipped) {
        std::array<double, kLevels> weight{};
        double top = -1e300;
        for (std::size_t j = 0; j < kLevels; ++j) {
            double sum = std::log(prior[j]);
            for (std::size_t other = 0; other < kCharacterBits; ++other) {
                if (other != skipped && !burst[other]) {
                    sum += part[other][j];
                }
            }
            weight[j] = sum;
            top = std::max(top, sum);
        }
        double total = 0;
        for (double& w : weight) {
            w = std::exp(w - top);
            total += w;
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
        const std::array<double, kLevels> weight = belief(k);
        double mark = -1e300;
        double space = -1e300;
        for (std::size_t j = 0; j < kLevels; ++j) {
            const double w = std::log((1 - kWithin) * weight[j] + kWithin * prior[j]);
            mark = LogSumExp(mark, w + evidence[k][markTone][j]);
            space = LogSumExp(space, w + evidence[k][spaceTone][j]);
        }
        return mark - space;
    };
    fade.Set(belief(kCharacterBits));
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
