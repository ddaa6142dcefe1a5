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

ToneDemodulator::ToneDemodulator(double sampleRate, int factor, std::array<int, kRates> bitLengths,
                                 double shift)
    : sampleRate_(sampleRate),
      factor_(factor),
      outputRate_(sampleRate / factor),
      bitLengths_(bitLengths) {
    // Noise that would fold onto a tone must be gone: the stop band starts there.
    const double stopHz = outputRate_ - shift / 2 - 60;
    const double transition = std::max(100.0, stopHz - kPassHz);
    const int count = static_cast<int>(std::ceil(5.5 * sampleRate / transition));
    taps_ = LowPassTaps((kPassHz + stopHz) / 2 / sampleRate, count);
    std::reverse(taps_.begin(), taps_.end());
    toneStep_ = {-kTwoPi * shift / 2 / outputRate_, kTwoPi * shift / 2 / outputRate_, 0.0};
    products_.resize(
        static_cast<std::size_t>(*std::max_element(bitLengths.begin(), bitLengths.end())));
    Restart(0);
}

std::int64_t ToneDemodulator::settlingSamples() const {
    return static_cast<std::int64_t>(taps_.size()) / factor_ + 1 +
           *std::max_element(bitLengths_.begin(), bitLengths_.end());
}

void ToneDemodulator::Tune(double centre) {
    mixerStep_ = kTwoPi * centre / sampleRate_;
}

void ToneDemodulator::Restart(std::int64_t index) {
    mixed_.assign(2 * taps_.size(), {});
    mixedAt_ = 0;
    inputIndex_ = index;
    std::fill(products_.begin(), products_.end(), std::array<std::complex<float>, kTones>{});
    productAt_ = 0;
    sums_ = {};
    tonePhase_ = {};
}

// The running sums again from the ring: what rounding left of a loud click added and taken
// off again is gone.
void ToneDemodulator::Resum() {
    const std::size_t ring = products_.size();
    for (int r = 0; r < kRates; ++r) {
        sums_[r] = {};
        for (std::size_t k = 1; k <= static_cast<std::size_t>(bitLengths_[r]); ++k) {
            const auto& product = products_[(productAt_ + ring - k) % ring];
            for (int t = 0; t < kTones; ++t) {
                sums_[r][t] += std::complex<double>(product[t]);
            }
        }
    }
}

void ToneDemodulator::Process(std::span<const float> input, std::vector<ToneSamples>& output) {
    const std::size_t count = taps_.size();
    for (const float sample : input) {
        const std::complex<float> mixed =
            sample * std::complex<float>(static_cast<float>(std::cos(mixerPhase_)),
                                         static_cast<float>(-std::sin(mixerPhase_)));
        mixerPhase_ = Wrap(mixerPhase_ + mixerStep_);
        mixed_[mixedAt_] = mixed_[mixedAt_ + count] = mixed;
        mixedAt_ = mixedAt_ + 1 == count ? 0 : mixedAt_ + 1;
        if (inputIndex_++ % factor_ != 0) {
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
        const std::complex<float> filtered(re, im);

        std::array<std::complex<float>, kTones> product;
        for (int t = 0; t < kTones; ++t) {
            product[t] =
                filtered * std::complex<float>(static_cast<float>(std::cos(tonePhase_[t])),
                                               static_cast<float>(-std::sin(tonePhase_[t])));
            tonePhase_[t] = Wrap(tonePhase_[t] + toneStep_[t]);
        }
        ToneSamples samples;
        const std::size_t ring = products_.size();
        for (int r = 0; r < kRates; ++r) {
            const std::size_t length = static_cast<std::size_t>(bitLengths_[r]);
            const auto& leaving = products_[(productAt_ + ring - length) % ring];
            for (int t = 0; t < kTones; ++t) {
                sums_[r][t] += std::complex<double>(product[t]) - std::complex<double>(leaving[t]);
            }
            samples[r] = {static_cast<float>(std::abs(sums_[r][0])),
                          static_cast<float>(std::abs(sums_[r][1])),
                          static_cast<float>(std::norm(sums_[r][2]))};
        }
        products_[productAt_] = product;
        productAt_ = (productAt_ + 1) % ring;
        if (productAt_ == 0) {
            Resum();
        }
        output.push_back(samples);
    }
}

}  // namespace skellan::modem
