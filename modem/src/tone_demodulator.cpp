#include "tone_demodulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fir.h"

namespace skellan::modem {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kPassHz = 620;  // either side of the midpoint: a tone and its keying

double Wrap(double phase) {
    return phase >= kTwoPi ? phase - kTwoPi : (phase < 0 ? phase + kTwoPi : phase);
}

}  // namespace

ToneDemodulator::ToneDemodulator(double sampleRate, int factor, double shift)
    : sampleRate_(sampleRate),
      factor_(factor),
      outputRate_(sampleRate / factor),
      shift_(shift),
      canceller_(sampleRate, factor) {
    // Noise that would fold onto a tone must be gone: the stop band starts there.
    const double stopHz = outputRate_ - shift / 2 - 60;
    const double transition = std::max(100.0, stopHz - kPassHz);
    const int count = static_cast<int>(std::ceil(5.5 * sampleRate / transition));
    taps_ = LowPassTaps((kPassHz + stopHz) / 2 / sampleRate, count);
    std::reverse(taps_.begin(), taps_.end());
    toneStep_ = std::polar(1.0, kTwoPi * shift / 2 / outputRate_);
    Restart(0);
}

std::int64_t ToneDemodulator::settlingSamples() const {
    return static_cast<std::int64_t>(taps_.size()) / factor_ + 1;
}

void ToneDemodulator::Tune(double centre) {
    mixerStep_ = kTwoPi * centre / sampleRate_;
}

void ToneDemodulator::FollowCarriers(std::span<const double> carriersHz, double centre) {
    canceller_.Follow(carriersHz, centre, shift_);
}

void ToneDemodulator::Restart(std::int64_t index) {
    mixed_.assign(2 * taps_.size(), {});
    mixedAt_ = 0;
    inputIndex_ = index;
    toneTurn_ = {1, 0};
    canceller_.Restart(settlingSamples());
}

void ToneDemodulator::Process(std::span<const float> input, std::vector<ToneProducts>& output) {
    const std::size_t count = taps_.size();
    for (const float sample : input) {
        const double phase = mixerPhase_;
        const std::complex<float> mixed =
            sample * std::complex<float>(static_cast<float>(std::cos(mixerPhase_)),
                                         static_cast<float>(-std::sin(mixerPhase_)));
        mixerPhase_ = Wrap(mixerPhase_ + mixerStep_);
        mixed_[mixedAt_] = mixed_[mixedAt_ + count] = mixed;
        mixedAt_ = mixedAt_ + 1 == count ? 0 : mixedAt_ + 1;
        const std::int64_t index = inputIndex_++;
        if (index % factor_ != 0) {
            continue;
        }
        // The oldest sample sits at mixedAt_, the newest just before it.
        const std::complex<float>* x = mixed_.data() + mixedAt_;
        float re = 0;
        float im = 0;
        for (std::size_t k = 0; k < count; ++k) {
            re += taps_[k] * x[k].real();
            im += taps_[k] * x[k].imag();
        }
        const std::complex<float> filtered =
            canceller_.Cancel(std::complex<float>(re, im), phase, index);
        // The upper tone sits at +shift/2: turning back by the tone's phase brings it to zero,
        // and the lower tone by the opposite turn.
        const auto turn = std::complex<float>(toneTurn_);
        output.push_back({{filtered * std::conj(turn), filtered * turn}, std::norm(filtered)});
        toneTurn_ *= std::conj(toneStep_);
        toneTurn_ /= std::abs(toneTurn_);
    }
}

}  // namespace skellan::modem
