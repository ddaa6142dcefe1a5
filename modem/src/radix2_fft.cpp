/*
 * Computes a real block's spectrum with an iterative radix-2 transform: the caller fills input(),
 * then Execute() copies it into a complex work array in bit-reversed order, merges halves stage by
 * stage, and returns bins 0 to size/2 as floats. MakeRealFft uses it when FFTW is absent.
 */
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "skellan/modem/real_fft.h"

namespace skellan::modem {
namespace {

// In double precision, so that its bins agree with FFTW's single-precision ones to within
// the rounding of a float.
class Radix2Fft : public RealFft {
  public:
    explicit Radix2Fft(int size)
        : size_(static_cast<std::size_t>(size)),
          input_(size_),
          work_(size_),
          output_(size_ / 2 + 1),
          twiddles_(size_ / 2),
          reversed_(size_) {
        // Twiddle k is e^(-2πik/size); a stage of length L takes every size/L-th one, so size/2
        // serve all stages.
        for (std::size_t k = 0; k < size_ / 2; ++k) {
            const double angle =
                -2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size_);
            twiddles_[k] = {std::cos(angle), std::sin(angle)};
        }
        // j holds i-1 reversed; adding one from the top bit clears set bits down to the first
        // clear one. For size 8, i=3 gets j=6 (011 to 110).
        for (std::size_t i = 1, j = 0; i < size_; ++i) {
            std::size_t bit = size_ >> 1;
            for (; j & bit; bit >>= 1) {
                j ^= bit;
            }
            j ^= bit;
            reversed_[i] = j;
        }
    }

    std::span<float> input() override { return input_; }

    std::span<const std::complex<float>> Execute() override {
        for (std::size_t i = 0; i < size_; ++i) {
            work_[reversed_[i]] = input_[i];
        }
        // Each pass merges pairs of adjacent half-length transforms in place.
        for (std::size_t length = 2; length <= size_; length <<= 1) {
            const std::size_t half = length / 2;
            const std::size_t stride = size_ / length;
            for (std::size_t start = 0; start < size_; start += length) {
                for (std::size_t k = 0; k < half; ++k) {
                    const std::complex<double> even = work_[start + k];
                    const std::complex<double> odd =
                        work_[start + k + half] * twiddles_[k * stride];
                    work_[start + k] = even + odd;
                    work_[start + k + half] = even - odd;
                }
            }
        }
        // For real input the higher bins mirror these as conjugates.
        for (std::size_t k = 0; k < output_.size(); ++k) {
            output_[k] = std::complex<float>(work_[k]);
        }
        return output_;
    }

  private:
    std::size_t size_;
    std::vector<float> input_;
    std::vector<std::complex<double>> work_;
    std::vector<std::complex<float>> output_;
    std::vector<std::complex<double>> twiddles_;
    std::vector<std::size_t> reversed_;
};

}  // namespace

std::unique_ptr<RealFft> MakeRadix2Fft(int size) {
    return std::make_unique<Radix2Fft>(size);
}

#ifndef SKELLAN_HAVE_FFTW
std::unique_ptr<RealFft> MakeRealFft(int size) {
    return MakeRadix2Fft(size);
}
#endif

}  // namespace skellan::modem
