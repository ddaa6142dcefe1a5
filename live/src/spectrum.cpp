/*
 * Keeps the newest size_ samples in a ring and, every hop_ samples, turns them into one display
 * row in decibels from 0 Hz up to topHz_. Push writes each sample into history_, replacing any
 * beyond kLoudestSample with zero, and calls Row when a hop ends. Row windows the ring oldest
 * first, transforms it with Transform and keeps the strongest transform bin within each display
 * bin.
 */
#include "skellan/live/spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "skellan/modem/rtty_receiver.h"

namespace skellan::live {
namespace {

// In place, radix 2; `values.size()` is a power of two.
void Transform(std::vector<std::complex<float>>& values) {
    const std::size_t n = values.size();
    // Keeps j as i with its bits reversed: each pass adds one to j from its top bit down, so the
    // butterflies below can work in place.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        // Swapping only when i < j exchanges each pair once; swapping again at j would undo it.
        if (i < j) {
            std::swap(values[i], values[j]);
        }
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const float angle = -2 * std::numbers::pi_v<float> / static_cast<float>(length);
        const std::complex<float> step(std::cos(angle), std::sin(angle));
        for (std::size_t start = 0; start < n; start += length) {
            std::complex<float> turn(1, 0);
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<float> even = values[start + k];
                const std::complex<float> odd = values[start + k + length / 2] * turn;
                values[start + k] = even + odd;
                values[start + k + length / 2] = even - odd;
                turn *= step;
            }
        }
    }
}

}  // namespace

Spectrum::Spectrum(double sampleRate, double topHz, std::size_t bins, double rowSeconds)
    : sampleRate_(sampleRate),
      topHz_(std::min(topHz, sampleRate / 2)),
      bins_(bins),
      hop_(std::max<std::size_t>(1, static_cast<std::size_t>(rowSeconds * sampleRate))) {
    // About 8 Hz resolution, whatever the rate.
    size_ = 256;
    // Doubles until the transform spans at least an eighth of a second, capped at 65536. At 48000
    // Hz: 256 doubles to 8192, bins of about 5.9 Hz; at 8000 Hz it stops at 1024, about 7.8 Hz.
    while (static_cast<double>(size_) < sampleRate / 8 && size_ < 65536) {
        size_ <<= 1;
    }
    window_.resize(size_);
    for (std::size_t i = 0; i < size_; ++i) {
        window_[i] = 0.5f - 0.5f * std::cos(2 * std::numbers::pi_v<float> * static_cast<float>(i) /
                                            static_cast<float>(size_));
    }
    history_.assign(size_, 0.0f);
}

std::vector<std::vector<float>> Spectrum::Push(std::span<const float> samples) {
    std::vector<std::vector<float>> rows;
    for (const float sample : samples) {
        // Damaged input shows as silence, not as a row of garbage.
        history_[written_++ % size_] = std::abs(sample) <= modem::kLoudestSample ? sample : 0.0f;
        // hop_ is at least 1, so sinceRow_ always reaches it.
        if (++sinceRow_ == hop_) {
            sinceRow_ = 0;
            rows.push_back(Row());
        }
    }
    return rows;
}

std::vector<float> Spectrum::Row() const {
    std::vector<std::complex<float>> values(size_);
    for (std::size_t i = 0; i < size_; ++i) {
        // written_ modulo size_ is the oldest slot, so the window meets the samples in time order;
        // before size_ samples arrive, the ring's zeros fill the rest.
        values[i] = history_[(written_ + i) % size_] * window_[i];
    }
    Transform(values);
    std::vector<float> row(bins_);
    const double binHz = sampleRate_ / static_cast<double>(size_);
    for (std::size_t b = 0; b < bins_; ++b) {
        // The strongest transform bin within this display bin.
        const auto first = static_cast<std::size_t>(topHz_ * static_cast<double>(b) /
                                                    static_cast<double>(bins_) / binHz);
        // When display bins are narrower than transform bins, first and last can agree; at least
        // one transform bin is then taken.
        const auto last =
            std::max(first + 1, static_cast<std::size_t>(topHz_ * static_cast<double>(b + 1) /
                                                         static_cast<double>(bins_) / binHz));
        float power = 0;
        // Bins at or above half the transform size lie beyond half the sample rate.
        for (std::size_t k = first; k < last && k < size_ / 2; ++k) {
            power = std::max(power, std::norm(values[k]));
        }
        // The small floor keeps silence at about -120 dB instead of the log of zero.
        row[b] = 10 * std::log10(power / static_cast<float>(size_) + 1e-12f);
    }
    return row;
}

}  // namespace skellan::live
