#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace skellan::modem {

// What the tone filters of one rate gave at one instant: each tone's magnitude over the
// last bit, and the power at the midpoint between the tones, where only noise is.
struct ToneSample {
    float lower = 0;
    float upper = 0;
    float noise = 0;
};

inline constexpr int kRates = 2;
using ToneSamples = std::array<ToneSample, kRates>;

// Mixes the midpoint of the two tones to zero, filters and decimates, and correlates each
// tone (and the midpoint) over one bit of each rate, sample by sample.
class ToneDemodulator {
  public:
    ToneDemodulator(double sampleRate, int factor, std::array<int, kRates> bitLengths,
                    double shift);

    double outputRate() const { return outputRate_; }
    // Output samples after a restart before the filters have seen only new input.
    std::int64_t settlingSamples() const;
    void Tune(double centre);
    // Clears every filter; the next input is input sample number `index`.
    void Restart(std::int64_t index);
    // Appends one entry per output sample; the first one's number is outputIndex() before.
    void Process(std::span<const float> input, std::vector<ToneSamples>& output);
    std::int64_t outputIndex() const {
        return inputIndex_ / factor_ + (inputIndex_ % factor_ != 0);
    }

  private:
    void Resum();

    double sampleRate_;
    int factor_;
    double outputRate_;
    std::array<int, kRates> bitLengths_;
    std::vector<float> taps_;
    std::vector<std::complex<float>> mixed_;  // twice the taps, written twice, read contiguous
    std::size_t mixedAt_ = 0;
    double mixerStep_ = 0;
    double mixerPhase_ = 0;
    std::int64_t inputIndex_ = 0;

    static constexpr int kTones = 3;  // lower, upper, midpoint
    std::array<double, kTones> toneStep_{};
    std::array<double, kTones> tonePhase_{};
    std::vector<std::array<std::complex<float>, kTones>> products_;  // ring, longest bit
    std::size_t productAt_ = 0;
    std::array<std::array<std::complex<double>, kTones>, kRates> sums_{};
};

}  // namespace skellan::modem
