#include "signal_start.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "median.h"

namespace skellan::modem {
namespace {

constexpr double kWindowSeconds = 0.02;  // about a bit
constexpr std::size_t kWindowsPerBlock = 50;
constexpr std::size_t kSignalBlocks = 2;  // at the end
// The signal's energy against the noise's: 3.4 for a signal at -8 dB in 3 kHz; a second
// faded by 20 dB for half its time still has two thirds of the signal's.
constexpr double kLeastContrast = 2.5;

}  // namespace

double SignalStartSeconds(std::span<const ToneProducts> products, double outputRate) {
    const auto window =
        std::max<std::size_t>(1, static_cast<std::size_t>(kWindowSeconds * outputRate));
    const std::size_t blockProducts = window * kWindowsPerBlock;
    const std::size_t blocks = products.size() / blockProducts;
    if (blocks <= kSignalBlocks) {
        return 0;
    }
    // Blocks are counted back from the end, so that the last one is whole.
    const std::size_t first = products.size() - blocks * blockProducts;
    std::vector<double> energy(blocks);
    std::vector<double> windows(kWindowsPerBlock);
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t w = 0; w < kWindowsPerBlock; ++w) {
            std::complex<double> lower, upper;
            const std::size_t at = first + b * blockProducts + w * window;
            for (std::size_t i = at; i < at + window; ++i) {
                lower += std::complex<double>(products[i].tone[ToneProducts::kLower]);
                upper += std::complex<double>(products[i].tone[ToneProducts::kUpper]);
            }
            windows[w] = std::norm(lower) + std::norm(upper);
        }
        energy[b] = Median(windows);
    }
    const double signal = *std::min_element(energy.end() - kSignalBlocks, energy.end());
    const double noise = *std::min_element(energy.begin(), energy.end());
    if (!(signal > kLeastContrast * noise)) {
        return 0;
    }
    const double threshold = std::sqrt(signal * noise);
    for (std::size_t b = blocks - kSignalBlocks; b-- > 0;) {
        if (energy[b] < threshold) {
            // It began within this second, after most of it: read from its middle.
            return (static_cast<double>(first + b * blockProducts) +
                    0.5 * static_cast<double>(blockProducts)) /
                   outputRate;
        }
    }
    return 0;
}

}  // namespace skellan::modem
