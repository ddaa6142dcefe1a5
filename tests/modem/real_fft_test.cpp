/*
 * Checks the plain radix-2 real transform two ways: on a noisy tone its bins must match the
 * build's transform at four sizes, and a pure cosine must land in its own bin. Each test fills
 * input() and then calls Execute().
 */
#include "skellan/modem/real_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace skellan::modem {
namespace {

// The plain transform must give the build's transform's bins (FFTW's, natively) to within
// float rounding, on tones and on noise, at the sizes the tone finder uses.
TEST(RealFft, Radix2AgreesWithTheBuildsTransform) {
    // A fixed seed keeps the noise the same on every run, so a failing bin repeats.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0, 1);
    for (const int size : {8, 256, 2048, 4096}) {
        auto build = MakeRealFft(size);
        auto plain = MakeRadix2Fft(size);
        for (int i = 0; i < size; ++i) {
            // At 37.3 cycles per frame the tone falls between bins, so it spreads over many of
            // them.
            const float value =
                std::sin(2 * std::numbers::pi_v<float> * 37.3f * i / size) + 0.3f * noise(random);
            build->input()[static_cast<std::size_t>(i)] = value;
            plain->input()[static_cast<std::size_t>(i)] = value;
        }
        const auto expected = build->Execute();
        const auto got = plain->Execute();
        // Real input of N samples gives N/2+1 bins, from DC to Nyquist; for 8 samples that is 5.
        ASSERT_EQ(got.size(), static_cast<std::size_t>(size / 2 + 1));
        ASSERT_EQ(expected.size(), got.size());
        // Each bin may differ by 1e-5 of the largest bin.
        float largest = 0;
        for (const auto& bin : expected) {
            largest = std::max(largest, std::abs(bin));
        }
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_NEAR(got[k].real(), expected[k].real(), 1e-5f * largest) << size << " " << k;
            EXPECT_NEAR(got[k].imag(), expected[k].imag(), 1e-5f * largest) << size << " " << k;
        }
    }
}

TEST(RealFft, ToneLandsInItsBin) {
    auto fft = MakeRadix2Fft(64);
    for (int i = 0; i < 64; ++i) {
        fft->input()[static_cast<std::size_t>(i)] =
            std::cos(2 * std::numbers::pi_v<float> * 5 * i / 64);
    }
    const auto bins = fft->Execute();
    // A unit cosine with exactly 5 cycles in 64 samples, unscaled, gives bin 5 a real part of 64/2
    // = 32.
    EXPECT_NEAR(bins[5].real(), 32, 1e-4);
    EXPECT_NEAR(std::abs(bins[4]), 0, 1e-4);
    EXPECT_NEAR(std::abs(bins[0]), 0, 1e-4);
}

}  // namespace
}  // namespace skellan::modem
