#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace skellan::modem {

// A linear-phase low-pass filter, Blackman-windowed sinc, unit gain at DC. The cutoff is
// a fraction of the sample rate (0 to 0.5); the count is made odd.
std::vector<float> LowPassTaps(double cutoff, int count);

// Low-pass filters real samples and keeps every factor-th one.
class RealDecimator {
  public:
    RealDecimator(int factor, std::vector<float> taps);

    // Appends the outputs that the new input completes.
    void Process(std::span<const float> input, std::vector<float>& output);

  private:
    int factor_;
    std::vector<float> taps_;     // reversed, so that a dot product runs forward in time
    std::vector<float> history_;  // the last taps - 1 inputs, then the new block
    std::size_t skip_ = 0;        // inputs to pass before the next output
};

}  // namespace skellan::modem
