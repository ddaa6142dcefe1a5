#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "carrier_canceller.h"

namespace skellan::modem {

// The input mixed down at each tone, one entry per output sample: summed over a bit's
// samples, an entry's tone gives that tone's matched filter over the bit.
// `power` is the whole band's (both tones and the noise around them): summed over a bit, its
// noise part equals the noise that a tone's filter gets over that bit.
struct ToneProducts {
    static constexpr int kLower = 0;
    static constexpr int kUpper = 1;
    std::array<std::complex<float>, 2> tone{};
    float power = 0;
};

// Mixes the midpoint of the two tones to zero, filters and decimates, takes steady carriers
// out, and mixes each tone down to zero, sample by sample.
class ToneDemodulator {
  public:
    ToneDemodulator(double sampleRate, int factor, double shift);

    double outputRate() const { return outputRate_; }
    // Output samples after a restart before the filter has seen only new input.
    std::int64_t settlingSamples() const;
    // How late, in output samples, an output tells of its input (the filter's delay).
    double delay() const { return static_cast<double>(taps_.size() - 1) / 2 / factor_; }
    void Tune(double centre);
    // The steady carriers in the audio now (Hz), to be taken out of the band around the pair
    // centred on `centre`.
    void FollowCarriers(std::span<const double> carriersHz, double centre);
    // Clears the filter; the next input is input sample number `index`.
    void Restart(std::int64_t index);
    // Appends one entry per output sample; the first one's number is outputIndex() before.
    void Process(std::span<const float> input, std::vector<ToneProducts>& output);
    std::int64_t outputIndex() const {
        return inputIndex_ / factor_ + (inputIndex_ % factor_ != 0);
    }

  private:
    void Resum();

    double sampleRate_;
    int factor_;
    double outputRate_;
    std::vector<float> taps_;
    std::vector<std::complex<float>> mixed_;  // twice the taps, written twice, read contiguous
    std::size_t mixedAt_ = 0;
    double shift_;
    CarrierCanceller canceller_;
    double mixerStep_ = 0;
    double mixerPhase_ = 0;
    std::int64_t inputIndex_ = 0;
    std::complex<double> toneStep_;  // the upper tone's turn per output sample
    std::complex<double> toneTurn_{1, 0};
};

}  // namespace skellan::modem
