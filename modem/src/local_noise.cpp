#include "local_noise.h"

#include <algorithm>

namespace skellan::modem {
namespace {

constexpr double kUsualBits = 200;
constexpr double kQuietCharacters = 30;
// The band's energy over a bit varies by a few tenths in plain noise: only more than this
// much above the usual is more noise.
constexpr double kExcess = 1.3;
constexpr double kBurst = 2;  // a bit this far above the usual teaches nothing
constexpr int kFirstBits = 2 * kCharacterBits;
constexpr double kWeakerMedian = 0.74;  // of a character's weaker tones, in plain noise
// An AGC is believed to have turned down only where the band is clearly below even its
// quietest usual bits (a fade takes away the signal's trace in the band, never the noise)
// and the weaker tones clearly below their noise (a speech pause quietens only the band).
constexpr double kClearlyDown = 0.6;
// Back within this of the usual, it has let go; far above it, a burst hides it.
constexpr double kLetGo = 0.85;
constexpr double kHidden = 2;
constexpr double kLeastGain = 1e-4;  // an AGC's range

double Median(std::array<double, kCharacterBits> values) {
    std::nth_element(values.begin(), values.begin() + kCharacterBits / 2, values.end());
    return values[kCharacterBits / 2];
}

double MedianShare(const std::array<double, kCharacterBits>& band, double usual) {
    std::array<double, kCharacterBits> shares{};
    for (std::size_t k = 0; k < kCharacterBits; ++k) {
        shares[k] = band[k] / std::max(usual, 1e-30);
    }
    return Median(shares);
}

}  // namespace

std::array<double, kCharacterBits> LocalNoise::FollowGain(
    const CharacterEnergies& bits, const std::array<double, kCharacterBits>& band,
    const ToneLevels& levels) {
    std::array<double, kCharacterBits> gains{};
    gains.fill(1.0);
    if (count_ < kFirstBits || quietCount_ == 0) {
        return gains;
    }
    // The median bit: a burst over a bit or three of the character does not move it.
    const double share = MedianShare(band, usual_);
    if (!turnedDown_) {
        std::array<double, kCharacterBits> weaker{};
        for (std::size_t k = 0; k < kCharacterBits; ++k) {
            weaker[k] = std::min(bits[k][0] / std::max(levels.noise(0), 1e-30),
                                 bits[k][1] / std::max(levels.noise(1), 1e-30));
        }
        turnedDown_ = MedianShare(band, quiet_) < kClearlyDown &&
                      Median(weaker) / kWeakerMedian < kClearlyDown;
        gain_ = 1;
    }
    if (turnedDown_) {
        if (share < kLetGo) {
            gain_ = std::max(share, kLeastGain);
        } else if (share < kHidden) {
            turnedDown_ = false;
            gain_ = 1;
        }
        // Else a burst over most of the character hides the gain: it is as it was.
    }
    // The AGC may turn down within the character: the bits after it are taken up by their
    // own fall, where both the band is far quieter than even its quietest usual bits at the
    // character's gain (a fade takes the signal out of the band, never the noise) and both
    // tones far quieter than a sent tone (interference that stops quietens only the band).
    // Measured against the quietest usual bits, a bit's noise is never taken up above what
    // the levels believe. Weighed at the character's gain they would look like neither tone,
    // and a code would be chosen by what each makes of bits that say nothing.
    for (std::size_t k = 0; k < kCharacterBits; ++k) {
        const double own = band[k] / std::max(quiet_, 1e-30);
        const double tones =
            std::max(bits[k][0] / std::max(levels.signal(0) + levels.noise(0), 1e-30),
                     bits[k][1] / std::max(levels.signal(1) + levels.noise(1), 1e-30));
        const bool fell = own < kClearlyDown * gain_ && tones < kClearlyDown * gain_;
        gains[k] = fell ? std::max(own, kLeastGain) : gain_;
    }
    // A burst that the AGC fell after took the signal down with it within a few
    // milliseconds: under the burst the signal is as far down as after it, and weighed at the
    // gain before, the burst's chance lean to one tone would pass for the signal.
    double after = gain_;
    for (std::size_t k = kCharacterBits; k-- > 0;) {
        if (band[k] > kHidden * gain_ * usual_) {
            gains[k] = std::min(gains[k], after);
        }
        after = std::min(after, gains[k]);
    }
    return gains;
}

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
    if (turnedDown_) {
        return;  // the usual is the band before the AGC turned
    }
    double quietest = 0;
    for (const double energy : band) {
        // Silence (a bit before the first tone sample) teaches nothing, and the first bits
        // are all taken: bursts are measured against what they teach.
        if (energy > 0 && (count_ < kFirstBits || energy < kBurst * usual_)) {
            usual_ += std::max(1.0 / ++count_, 1 / kUsualBits) * (energy - usual_);
        }
        if (energy > 0 && (quietest == 0 || energy < quietest)) {
            quietest = energy;
        }
    }
    if (quietest > 0) {
        quiet_ += std::max(1.0 / ++quietCount_, 1 / kQuietCharacters) * (quietest - quiet_);
    }
}

}  // namespace skellan::modem
