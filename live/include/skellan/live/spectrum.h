#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace skellan::live {

// The audio passband as rows of levels, for a waterfall: every `rowSeconds` one row of
// `bins` levels in dB from 0 Hz to `topHz`, from a Hann-windowed transform of the latest
// samples.
class Spectrum {
  public:
    Spectrum(double sampleRate, double topHz = 4000, std::size_t bins = 256,
             double rowSeconds = 0.1);

    // Returns the rows that these samples completed, oldest first.
    std::vector<std::vector<float>> Push(std::span<const float> samples);

    double topHz() const { return topHz_; }

  private:
    std::vector<float> Row() const;

    double sampleRate_;
    double topHz_;
    std::size_t bins_;
    std::size_t size_;  // of the transform, a power of two
    std::size_t hop_;   // samples between rows
    std::vector<float> window_;
    std::vector<float> history_;  // the latest size_ samples, a ring
    std::size_t written_ = 0;
    std::size_t sinceRow_ = 0;
};

}  // namespace skellan::live
