#pragma once

#include <complex>
#include <memory>
#include <span>

namespace skellan::modem {

// The forward transform of real samples, for power spectra: fill input(), Execute(), read
// the size / 2 + 1 bins (unnormalised, as FFTW gives them). One object per thread.
class RealFft {
  public:
    virtual ~RealFft() = default;
    virtual std::span<float> input() = 0;
    virtual std::span<const std::complex<float>> Execute() = 0;
};

// The build's transform for `size`, a power of two: FFTW where the build has it, the
// plain radix-2 one elsewhere (the browser build).
std::unique_ptr<RealFft> MakeRealFft(int size);

// The plain radix-2 transform, in every build.
std::unique_ptr<RealFft> MakeRadix2Fft(int size);

}  // namespace skellan::modem
