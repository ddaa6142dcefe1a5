#include <fftw3.h>

#include <mutex>

#include "skellan/modem/real_fft.h"

namespace skellan::modem {
namespace {

// FFTW's planner may be used by one thread at a time; receivers may live in several.
std::mutex& PlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

class FftwFft : public RealFft {
  public:
    explicit FftwFft(int size) : size_(size) {
        const std::lock_guard lock(PlannerMutex());
        input_ = fftwf_alloc_real(static_cast<std::size_t>(size));
        output_ = fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
        plan_ = fftwf_plan_dft_r2c_1d(size, input_, output_, FFTW_ESTIMATE);
    }
    ~FftwFft() override {
        const std::lock_guard lock(PlannerMutex());
        fftwf_destroy_plan(plan_);
        fftwf_free(output_);
        fftwf_free(input_);
    }
    FftwFft(const FftwFft&) = delete;
    FftwFft& operator=(const FftwFft&) = delete;

    std::span<float> input() override { return {input_, static_cast<std::size_t>(size_)}; }

    std::span<const std::complex<float>> Execute() override {
        fftwf_execute(plan_);
        // fftwf_complex is laid out as std::complex<float>, as FFTW documents.
        return {reinterpret_cast<const std::complex<float>*>(output_),
                static_cast<std::size_t>(size_ / 2 + 1)};
    }

  private:
    int size_;
    float* input_ = nullptr;
    fftwf_complex* output_ = nullptr;
    fftwf_plan plan_ = nullptr;
};

}  // namespace

std::unique_ptr<RealFft> MakeRealFft(int size) {
    return std::make_unique<FftwFft>(size);
}

}  // namespace skellan::modem
