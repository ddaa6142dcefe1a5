/*
 * Designs Blackman-windowed sinc low-pass taps and decimates real samples with them in blocks.
 * RealDecimator reverses and zero-pads the taps once, then each Process call appends the block to
 * the kept history, emits one dot product every factor samples, and keeps the last taps - 1 inputs
 * plus a skip offset so that outputs continue across blocks.
 */
#include "fir.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

namespace skellan::modem {
namespace {

constexpr std::size_t kLanes = 8;

}  // namespace

std::vector<float> LowPassTaps(double cutoff, int count) {
    // An odd count gives a centre tap: 64 becomes 65, with middle 32.
    count |= 1;
    const int middle = count / 2;
    std::vector<double> taps(static_cast<std::size_t>(count));
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        const double x = i - middle;
        // At x = 0 the sinc takes its limit, 2 * cutoff, to avoid dividing by zero.
        const double sinc =
            x == 0 ? 2 * cutoff
                   : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
        const double phase = 2 * std::numbers::pi * i / (count - 1);
        const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase);
        taps[static_cast<std::size_t>(i)] = sinc * window;
        sum += sinc * window;
    }
    std::vector<float> result(taps.size());
    // Dividing by the sum of the windowed taps makes the DC gain exactly 1.
    std::transform(taps.begin(), taps.end(), result.begin(),
                   [sum](double tap) { return static_cast<float>(tap / sum); });
    return result;
}

RealDecimator::RealDecimator(int factor, std::vector<float> taps)
    : factor_(factor), taps_(std::move(taps)) {
    std::reverse(taps_.begin(), taps_.end());
    // Zeros in front up to a whole number of lanes, so the dot product runs in lanes.
    taps_.insert(taps_.begin(), (kLanes - taps_.size() % kLanes) % kLanes, 0.0f);
    history_.assign(taps_.size() - 1, 0.0f);
}

void RealDecimator::Process(std::span<const float> input, std::vector<float>& output) {
    const std::size_t keep = taps_.size() - 1;
    history_.insert(history_.end(), input.begin(), input.end());
    std::size_t start = skip_;  // first sample of the window of the next output
    for (; start + taps_.size() <= history_.size(); start += static_cast<std::size_t>(factor_)) {
        const float* x = history_.data() + start;
        std::array<float, kLanes> sums{};
        for (std::size_t k = 0; k < taps_.size(); k += kLanes) {
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                sums[lane] += taps_[k + lane] * x[k + lane];
            }
        }
        output.push_back(std::accumulate(sums.begin(), sums.end(), 0.0f));
    }
    const std::size_t drop = history_.size() - keep;
    // The loop stops only once start > drop - 1, so skip_ is never negative and carries the
    // decimation phase into the next block.
    skip_ = start - drop;
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
}

}  // namespace skellan::modem
