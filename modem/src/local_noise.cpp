#include "local_noise.h"

#include <algorithm>

namespace skellan::modem {
namespace {

constexpr double kUsualBits = 200;
// The band's energy over a bit varies by a few tenths in plain noise: only more than this
// much above the usual is more noise.
constexpr double kExcess = 1.3;
constexpr double kBurst = 2;  // a bit this far above the usual teaches nothing

}  // namespace

std::array<double, kCharacterBits> LocalNoise::Factors(
    const std::array<double, kCharacterBits>& band, const ToneLevels& levels) const {
    std::array<double, kCharacterBits> factors{};
    factors.fill(1.0);
    if (count_ == 0) {
        return factors;
    }
    const double noise = std::max(std::min(levels.noise(0), levels.noise(1)), 1e-30);
    for (std::size_t k = 0; k < kCharacterBits; ++k) {
        factors[k] = 1 + std::max(0.0, band[k] - kExcess * usual_) / noise;
    }
    return factors;
}

void LocalNoise::Learn(const std::array<double, kCharacterBits>& band) {
    for (const double energy : band) {
        if (count_ == 0 || energy < kBurst * usual_) {
            usual_ += std::max(1.0 / ++count_, 1 / kUsualBits) * (energy - usual_);
        }
    }
}

}  // namespace skellan::modem
