#include "impulse_blanker.h"

#include <algorithm>
#include <cmath>

namespace skellan::modem {
namespace {

constexpr double kLevelSeconds = 0.02;
// An event ends after this long without an impulse: the noise of a static crash crosses the
// threshold now and then over several milliseconds, and all of that is one event.
constexpr double kQuietSeconds = 0.005;
// A click through a receiver's filters rings for a moment after its last loud sample.
constexpr double kRingSeconds = 0.001;
constexpr double kLongestClickSeconds = 0.003;  // from its first loud sample to its last
// A burst's tail crosses the threshold now and then for a while after its loud part; the
// burst ends only after this long without a loud sample.
constexpr double kBurstQuietSeconds = 0.02;
// The level never falls below this (far under one step of 24-bit audio), so that it rises
// again from digital silence.
constexpr double kQuietestMeanSquare = 1e-16;

long long Samples(double seconds, double sampleRate) {
    return std::max(1LL, std::llround(seconds * sampleRate));
}

}  // namespace

ImpulseBlanker::ImpulseBlanker(double sampleRate)
    : smoothing_(1 / (kLevelSeconds * sampleRate)),
      warmUp_(static_cast<long long>(kLevelSeconds * sampleRate)),
      quietEnds_(Samples(kQuietSeconds, sampleRate)),
      ring_(Samples(kRingSeconds, sampleRate)),
      longest_(Samples(kLongestClickSeconds, sampleRate)),
      burstEnds_(Samples(kBurstQuietSeconds, sampleRate)) {}

std::span<const float> ImpulseBlanker::Process(std::span<const float> samples) {
    constexpr double kLimit = kBlankAbove * kBlankAbove;
    out_.clear();
    for (const float sample : samples) {
        const double square = static_cast<double>(sample) * sample;
        const double limit = kLimit * meanSquare_;
        const bool impulse = heard_ >= warmUp_ && square > limit;
        if (impulse || !event_.empty() || burst_) {
            quiet_ = impulse ? 0 : quiet_ + 1;
            if (burst_) {
                out_.push_back(sample);
                burst_ = quiet_ < burstEnds_;
            } else {
                if (impulse) {
                    lastLoud_ = static_cast<long long>(event_.size());
                }
                event_.push_back(sample);
                if (lastLoud_ >= longest_) {  // too long for a click: let through whole
                    out_.insert(out_.end(), event_.begin(), event_.end());
                    event_.clear();
                    burst_ = true;
                } else if (quiet_ >= quietEnds_) {  // a click, over: silenced
                    const auto silenced =
                        std::min(static_cast<long long>(event_.size()), lastLoud_ + 1 + ring_);
                    std::fill_n(event_.begin(), silenced, 0.0f);
                    blanked_ += silenced;
                    out_.insert(out_.end(), event_.begin(), event_.end());
                    event_.clear();
                }
            }
        } else {
            out_.push_back(sample);
        }
        if (heard_ < warmUp_) {
            // The first samples set the level as their plain mean.
            meanSquare_ += (square - meanSquare_) / static_cast<double>(++heard_);
        } else if (event_.empty()) {
            // An undecided event teaches nothing (the level would climb by some 7 dB a
            // millisecond and take a crash's start for a click); a burst's samples count at
            // the limit, so that the level climbs to a lasting louder sound within
            // milliseconds.
            meanSquare_ += (std::min(square, limit) - meanSquare_) * smoothing_;
        }
        meanSquare_ = std::max(meanSquare_, kQuietestMeanSquare);
    }
    return out_;
}

std::span<const float> ImpulseBlanker::Flush() {
    out_.assign(event_.begin(), event_.end());
    event_.clear();
    burst_ = false;
    quiet_ = 0;
    return out_;
}

}  // namespace skellan::modem
