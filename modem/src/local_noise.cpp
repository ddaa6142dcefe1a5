#include "local_noise.h"

#include <algorithm>
#include <numeric>

namespace skellan::modem {
namespace {

constexpr double kUsualBits = 200;
// The band's energy over a bit varies by a few tenths in plain noise: only more than this
// much above the usual is more noise.
constexpr double kExcess = 1.3;
constexpr double kBurst = 2;  // a bit this far above the usual teaches nothing
constexpr int kFirstBits = 2 * kCharacterBits;
constexpr double kWeakerMedian = 0.74;  // of a character's weaker tones, in plain noise
// Only a clear fall is believed, and then not all of it: the shares vary by chance.
constexpr double kClearlyDown = 0.6;
constexpr double kLeastDown = 0.25;  // the most the noise is believed lower than learnt

}  // namespace

std::array<double, kCharacterBits> LocalNoise::Factors(
    const CharacterEnergies& bits, const std::array<double, kCharacterBits>& band,
    const ToneLevels& levels) const {
    std::array<double, kCharacterBits> factors{};
    factors.fill(1.0);
    if (count_ == 0) {
        return factors;
    }
    // An AGC that a burst made turn down takes the signal and the noise down alike: then the
    // whole band and the weaker tone of each bit say so together (a fade lowers only the
    // band's signal, and chance only some weaker tones).
    std::array<double, kCharacterBits> weaker{};
    for (std::size_t k = 0; k < kCharacterBits; ++k) {
        weaker[k] = std::min(bits[k][0] / std::max(levels.noise(0), 1e-30),
                             bits[k][1] / std::max(levels.noise(1), 1e-30));
    }
    std::nth_element(weaker.begin(), weaker.begin() + kCharacterBits / 2, weaker.end());
    const double weakerShare = weaker[kCharacterBits / 2] / kWeakerMedian;
    const double bandShare =
        std::accumulate(band.begin(), band.end(), 0.0) / kCharacterBits / std::max(usual_, 1e-30);
    const double down =
        std::clamp(std::max(bandShare, weakerShare) / kClearlyDown, kLeastDown, 1.0);
    const double noise = std::max(std::min(levels.noise(0), levels.noise(1)), 1e-30);
    for (std::size_t k = 0; k < kCharacterBits; ++k) {
        factors[k] = down + std::max(0.0, band[k] - kExcess * usual_) / noise;
    }
    return factors;
}

void LocalNoise::Learn(const std::array<double, kCharacterBits>& band) {
    for (const double energy : band) {
        // Silence (a bit before the first tone sample) teaches nothing, and the first bits
        // are all taken: bursts are measured against what they teach.
        if (energy > 0 && (count_ < kFirstBits || energy < kBurst * usual_)) {
            usual_ += std::max(1.0 / ++count_, 1 / kUsualBits) * (energy - usual_);
        }
    }
}

}  // namespace skellan::modem
