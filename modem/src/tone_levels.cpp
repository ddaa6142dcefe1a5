#include "tone_levels.h"

#include <algorithm>

namespace skellan::modem {
namespace {

constexpr double kSignalBits = 25;  // a tone's level follows slow fading
constexpr double kNoiseBits = 300;  // its noise changes slowly
constexpr double kBurst = 15;       // over noise, that noise alone would almost never give
constexpr double kLoudest = 8;      // times the learnt signal and noise: louder is no signal
// A tone that was not sent is taken at no more than this times its noise: a misread bit,
// whose other tone carried the signal, barely moves the noise.
constexpr double kLoudestNoise = 10;

void Average(double& average, int& count, double value, double least) {
    average += std::max(1.0 / ++count, least) * (value - average);
}

}  // namespace

void ToneLevels::Guess(const BitEnergies* bits, int count) {
    double weakest = 1e300;
    double strongest = 0;
    for (int i = 0; i < count; ++i) {
        for (const double energy : bits[i]) {
            weakest = std::min(weakest, energy);
            strongest = std::max(strongest, energy);
        }
    }
    const double noise = std::max(2 * weakest, 1e-30);
    noise_ = {noise, noise};
    const double signal = std::max(strongest - noise, noise);
    signal_ = {signal, signal};
}

double ToneLevels::Loudest(std::size_t tone, double noiseFactor) const {
    const double noise = noise_[tone] * noiseFactor;
    return std::max(kBurst * noise, kLoudest * (signal_[tone] + noise));
}

bool ToneLevels::Burst(const BitEnergies& bit, std::size_t tone, double noiseFactor) const {
    return bit[tone] > Loudest(tone, noiseFactor);
}

void ToneLevels::Learn(const BitEnergies& bit, std::size_t sent) {
    const std::size_t other = 1 - sent;
    if (characters_ == 0) {
        Average(on_[sent], onCount_[sent], bit[sent], 1 / kSignalBits);
        Average(off_[other], offCount_[other], bit[other], 1 / kNoiseBits);
        return;
    }
    if (Burst(bit, other)) {
        return;  // a burst of noise teaches nothing
    }
    // The sent tone far above its level is taken at the loudest it could be, not skipped: a
    // level learnt far too low (from a fade, or a pair found late) must be able to climb.
    Average(on_[sent], onCount_[sent], std::min(bit[sent], Loudest(sent)), 1 / kSignalBits);
    Average(off_[other], offCount_[other], std::min(bit[other], kLoudestNoise * noise_[other]),
            1 / kNoiseBits);
}

void ToneLevels::Settle() {
    ++characters_;
    for (std::size_t tone = 0; tone < 2; ++tone) {
        if (offCount_[tone] > 0) {
            noise_[tone] = std::max(off_[tone], 1e-30);
        }
        if (onCount_[tone] > 0) {
            signal_[tone] = std::max(on_[tone] - noise_[tone], 0.0);
        }
    }
}

}  // namespace skellan::modem
