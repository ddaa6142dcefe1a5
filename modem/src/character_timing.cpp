#include "character_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace skellan::modem {
namespace {

constexpr double kSlowestBaud = 41.5;
constexpr double kFastestBaud = 55.5;
constexpr double kPeriodStep = 1.0015;  // between tried periods: the fold stays sharp
constexpr double kFoldSeconds = 6.0;
constexpr double kLeastFoldSeconds = 2.0;
constexpr double kKeptRate = 400;  // differences a second
constexpr int kBins = 64;
// Stop bits a keyer may send: the beacon's 1.5 first, until the fold clearly shows another.
constexpr std::array<double, 3> kStopLengths = {1.5, 1.0, 2.0};
constexpr double kLongestCharacter = 6 + 2.0;  // bits
constexpr double kShortestCharacter = 6 + 1.0;
constexpr int kNarrowSteps = 6;            // tried either side of the followed period
constexpr int kTrackingBins = 6;           // of the fold, either way between looks
constexpr int kWideEvery = 12;             // evaluations between looks at every rate
constexpr double kStopLengthMargin = 1.2;  // another stop length's comb this much higher ...
constexpr int kStopLengthLooks = 8;        // ... this many looks in a row is the new length
constexpr int kStopLengthMemory = 50;      // looks
// The fold's fit at which the edges tell a stop length: noise alone fits at 0.05 to 0.09,
// a signal at -8 dB at 0.36 to 0.4.
constexpr double kLeastStopLengthQuality = 0.15;
constexpr double kSlopeSeconds = 12;           // of looks the rate's change is fitted to
constexpr double kSteepestRateChange = 0.002;  // a second, of the rate
constexpr double kTakeoverRatio = 1.3;         // a rate elsewhere this much better ...
constexpr int kTakeoverLooks = 3;              // ... this many looks in a row is the new rate

double Overlap(double a, double b, double c, double d) {
    return std::max(0.0, std::min(b, d) - std::max(a, c));
}

// The fold's integral from its start to `x` bins, going round it as often as `x` says.
double Integral(const std::array<double, kBins + 1>& cumulative, double x) {
    const double turns = std::floor(x / kBins);
    const double within = x - turns * kBins;
    const auto bin = std::min(static_cast<int>(within), kBins - 1);
    const double into = within - bin;
    const auto b = static_cast<std::size_t>(bin);
    return turns * cumulative[kBins] + cumulative[b] + into * (cumulative[b + 1] - cumulative[b]);
}

}  // namespace

CharacterTiming::CharacterTiming(double sampleRate)
    : sampleRate_(sampleRate),
      window_(std::max(2, static_cast<int>(std::lround(sampleRate / 110)))),
      decimation_(std::max(1, static_cast<int>(std::lround(sampleRate / kKeptRate)))),
      recent_(2 * static_cast<std::size_t>(window_)),
      difference_(static_cast<std::size_t>(kFoldSeconds * sampleRate / decimation_)),
      bitLength_(sampleRate / 45.45) {
    const double keptRate = sampleRate / decimation_;
    // On a grid through the beacon's fastest period, stepped both ways from it.
    const double beacon = (6 + kStopLengths[0]) * keptRate / kFastestBaud;
    for (double period = beacon / kPeriodStep;
         period >= kShortestCharacter * keptRate / kFastestBaud; period /= kPeriodStep) {
        candidates_.push_back(period);
    }
    std::reverse(candidates_.begin(), candidates_.end());
    for (double period = beacon; period <= kLongestCharacter * keptRate / kSlowestBaud;
         period *= kPeriodStep) {
        candidates_.push_back(period);
    }
    // A character starting at bin 0: its start bit (space) and stop bits (mark); the data
    // bits average out.
    for (std::size_t t = 0; t < kStopLengths.size(); ++t) {
        Shape& shape = shapes_[t];
        shape.bit = kBins / (6 + kStopLengths[t]);
        shape.stopFrom = 6 * shape.bit;
        shape.mean = ((kBins - shape.stopFrom) - shape.bit) / kBins;
        for (int b = 0; b < kBins; ++b) {
            const double value =
                Overlap(b, b + 1, shape.stopFrom, kBins) - Overlap(b, b + 1, 0, shape.bit);
            shape.energy += (value - shape.mean) * (value - shape.mean);
        }
    }
}

void CharacterTiming::Clear() {
    kept_ = 0;
    lastIndex_ = lastKept_ = -1;
    known_ = false;
    narrowFails_ = 0;
    stopChallenges_ = 0;
    riseLooks_ = 0;
    slopeLooks_.clear();
}

void CharacterTiming::SetToneBalance(double upperOverLower) {
    // Beyond 20 dB the weak tone is in the noise and says little of the edges either way.
    balance_ = std::isfinite(upperOverLower) ? std::clamp(upperOverLower, 0.1, 10.0) : 1.0;
}

void CharacterTiming::Take(std::int64_t index, const ToneProducts& products) {
    if (index <= lastIndex_) {
        return;  // read again from an earlier point: folded already
    }
    lastIndex_ = index;
    const auto slot = static_cast<std::size_t>(index % window_);
    lowerSum_ += std::complex<double>(products.tone[ToneProducts::kLower]) -
                 std::complex<double>(recent_[2 * slot]);
    upperSum_ += std::complex<double>(products.tone[ToneProducts::kUpper]) -
                 std::complex<double>(recent_[2 * slot + 1]);
    recent_[2 * slot] = products.tone[ToneProducts::kLower];
    recent_[2 * slot + 1] = products.tone[ToneProducts::kUpper];
    if (index % decimation_ != 0) {
        return;
    }
    if (slot == 0 && index % (64 * window_) == 0) {
        // Recomputed now and then, so that rounding cannot build up.
        lowerSum_ = upperSum_ = 0;
        for (int i = 0; i < window_; ++i) {
            lowerSum_ += std::complex<double>(recent_[2 * static_cast<std::size_t>(i)]);
            upperSum_ += std::complex<double>(recent_[2 * static_cast<std::size_t>(i) + 1]);
        }
    }
    const double lower = std::abs(lowerSum_) * balance_;
    const double upper = std::abs(upperSum_);
    const double sum = lower + upper;
    difference_[static_cast<std::size_t>(kept_ % static_cast<std::int64_t>(difference_.size()))] =
        static_cast<float>(sum > 0 ? (upper - lower) / sum : 0.0);
    ++kept_;
    lastKept_ = index;
    if (++sinceEvaluation_ * decimation_ >= static_cast<std::int64_t>(period())) {
        sinceEvaluation_ = 0;
        Evaluate(index);
    }
}

// The fold at `period` (kept differences) of what is kept.
CharacterTiming::Fold CharacterTiming::FoldAt(double period) const {
    const auto size = static_cast<std::int64_t>(difference_.size());
    const std::int64_t count = std::min(kept_, size);
    std::array<double, kBins> sums{};
    std::array<int, kBins> counts{};
    // Bins from the oldest kept difference, in fixed point: the top six bits of 64 are the
    // bin, so the position wraps around the fold by itself. This loop is most of the
    // receiver's time.
    static_assert(kBins == 64);
    constexpr int kFractionBits = 58;
    const auto step = static_cast<std::uint64_t>(std::ldexp(kBins / period, kFractionBits));
    std::uint64_t position = 0;
    // The kept differences are a ring: walked from the oldest without a division each.
    auto at = static_cast<std::size_t>((kept_ - count) % size);
    for (std::int64_t m = 0; m < count; ++m) {
        const auto bin = static_cast<std::size_t>(position >> kFractionBits);
        sums[bin] += difference_[at];
        ++counts[bin];
        if (++at == difference_.size()) {
            at = 0;
        }
        position += step;
    }
    // Kept as its running integral: the template is the stop bits less the start bit, so its
    // match at any shift is a few differences of it.
    Fold cumulative{};
    for (int b = 0; b < kBins; ++b) {
        const auto i = static_cast<std::size_t>(b);
        cumulative[i + 1] = cumulative[i] + (counts[i] > 0 ? sums[i] / counts[i] : 0.0);
    }
    return cumulative;
}

// The fold at `period` fitted to the start and stop bits of characters with stop length `stop`.
CharacterTiming::Fit CharacterTiming::FitAt(double period, bool followed, std::size_t stop) const {
    const Fold cumulative = FoldAt(period);
    const std::int64_t count = std::min(kept_, static_cast<std::int64_t>(difference_.size()));
    const Shape& shape = shapes_[stop];
    const double offset = shape.mean * cumulative[kBins];
    std::array<double, kBins> score{};
    const auto scoreAt = [&](int shift) {
        score[static_cast<std::size_t>(shift)] =
            Integral(cumulative, shift) + cumulative[kBins] -
            Integral(cumulative, shift + shape.stopFrom) -
            (Integral(cumulative, shift + shape.bit) - Integral(cumulative, shift)) - offset;
    };
    int best = 0;
    double sign = 1;
    if (followed) {
        // Near where the followed characters start now, and of their polarity: text with a
        // regular bit pattern can make a peak elsewhere for a while.
        sign = markAbove_ ? 1.0 : -1.0;
        const double periodSamples = period * decimation_;
        const double oldest = static_cast<double>(lastKept_ - (count - 1) * decimation_);
        const double into = phase_ + (window_ - 1) / 2.0 - oldest;
        const double expected =
            (into - std::floor(into / periodSamples) * periodSamples) / periodSamples * kBins;
        const int middle = static_cast<int>(std::lround(expected));
        best = (middle + kBins) % kBins;
        for (int d = -kTrackingBins - 1; d <= kTrackingBins + 1; ++d) {
            scoreAt(((middle + d) % kBins + kBins) % kBins);
        }
        for (int d = -kTrackingBins; d <= kTrackingBins; ++d) {
            const int shift = ((middle + d) % kBins + kBins) % kBins;
            if (sign * score[static_cast<std::size_t>(shift)] >
                sign * score[static_cast<std::size_t>(best)]) {
                best = shift;
            }
        }
    } else {
        for (int shift = 0; shift < kBins; ++shift) {
            scoreAt(shift);
        }
        for (int shift = 0; shift < kBins; ++shift) {
            if (std::abs(score[static_cast<std::size_t>(shift)]) >
                std::abs(score[static_cast<std::size_t>(best)])) {
                best = shift;
            }
        }
        sign = score[static_cast<std::size_t>(best)] >= 0 ? 1.0 : -1.0;
    }
    const double peak = score[static_cast<std::size_t>(best)];
    const double before = sign * score[static_cast<std::size_t>((best + kBins - 1) % kBins)];
    const double after = sign * score[static_cast<std::size_t>((best + 1) % kBins)];
    const double curvature = before - 2 * sign * peak + after;
    const double refine =
        curvature < 0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
    return {sign * std::max(sign * peak, 0.0), best + refine,
            std::clamp(sign * peak / shape.energy, 0.0, 1.0)};
}

// Where the tone difference changes, folded at `period`: every bit edge of every character
// shows, whichever way the bits went, where the plain fold shows an edge only as far as the
// bits on either side differ on average.
std::array<double, kBins> CharacterTiming::TransitionsAt(double period) const {
    const auto size = static_cast<std::int64_t>(difference_.size());
    const std::int64_t count = std::min(kept_, size);
    // A change shows fully once the window has passed it.
    const auto lag = static_cast<std::int64_t>(
        std::max(1L, std::lround(static_cast<double>(window_) / decimation_)));
    std::array<double, kBins> sums{};
    std::array<int, kBins> counts{};
    constexpr int kFractionBits = 58;
    const auto step = static_cast<std::uint64_t>(std::ldexp(kBins / period, kFractionBits));
    std::uint64_t position = step * static_cast<std::uint64_t>(lag);
    auto at = static_cast<std::size_t>((kept_ - count + lag) % size);
    auto before = static_cast<std::size_t>((kept_ - count) % size);
    for (std::int64_t m = lag; m < count; ++m) {
        const auto bin = static_cast<std::size_t>(position >> kFractionBits);
        sums[bin] += std::abs(difference_[at] - difference_[before]);
        ++counts[bin];
        if (++at == difference_.size()) {
            at = 0;
        }
        if (++before == difference_.size()) {
            before = 0;
        }
        position += step;
    }
    std::array<double, kBins> transitions{};
    for (std::size_t b = 0; b < kBins; ++b) {
        transitions[b] = counts[b] > 0 ? sums[b] / counts[b] : 0.0;
    }
    return transitions;
}

// The stop length whose bit edges (a comb of seven, from one start bit to the next
// character's) the changes fit best, followed once another has clearly been best for a
// while: a carrier beside a tone beats at about the rate.
// Its bits are 7 % longer or shorter than the beacon's, so the edges of the last data bits
// sit a third of a bit apart.
void CharacterTiming::FollowStopLength(double period) {
    const std::array<double, kBins> transitions = TransitionsAt(period);
    const auto at = [&](double x) {
        const double within = x - std::floor(x / kBins) * kBins;
        const auto bin = std::min(static_cast<int>(within), kBins - 1);
        const double into = within - bin;
        return (1 - into) * transitions[static_cast<std::size_t>(bin)] +
               into * transitions[static_cast<std::size_t>((bin + 1) % kBins)];
    };
    // Each comb's rise above the changes' mean, which noise and a beat (a carrier beside a
    // tone) raise alike under every comb.
    double mean = 0;
    for (const double value : transitions) {
        mean += value / kBins;
    }
    // Over the last fifty looks or so: a keyer does not change its stop length, and a beat
    // favoured a wrong one for a second or two at a time.
    riseLooks_ = std::min(riseLooks_ + 1, kStopLengthMemory);
    std::size_t best = stop_;
    for (std::size_t t = 0; t < shapes_.size(); ++t) {
        double score = 0;
        for (int first = 0; first < kBins; ++first) {
            double comb = 0;
            for (int k = 0; k <= 6; ++k) {
                comb += at(first + k * shapes_[t].bit);
            }
            score = std::max(score, comb);
        }
        riseAverage_[t] += (score - 7 * mean - riseAverage_[t]) / riseLooks_;
        if (riseAverage_[t] > riseAverage_[best]) {
            best = t;
        }
    }
    if (best == stop_ ||
        riseAverage_[best] <= kStopLengthMargin * std::max(riseAverage_[stop_], 0.0)) {
        stopChallenges_ = 0;
    } else if (best != stopChallenger_) {
        stopChallenger_ = best;
        stopChallenges_ = 1;
    } else if (++stopChallenges_ >= kStopLengthLooks) {
        stop_ = best;
        stopChallenges_ = 0;
    }
}

// The period's change a sample, fitted to the periods of the looks whose folds' middles lie
// within the last seconds; none until those span half of that.
double CharacterTiming::FollowSlope(double middle, double period) {
    slopeLooks_.push_back({middle, period});
    const double span = kSlopeSeconds * sampleRate_;
    while (slopeLooks_.front().middle < middle - span) {
        slopeLooks_.pop_front();
    }
    if (slopeLooks_.size() < 8 || middle - slopeLooks_.front().middle < span / 2) {
        return 0;
    }
    double meanMiddle = 0, meanPeriod = 0;
    for (const SlopeLook& look : slopeLooks_) {
        meanMiddle += look.middle;
        meanPeriod += look.period;
    }
    meanMiddle /= static_cast<double>(slopeLooks_.size());
    meanPeriod /= static_cast<double>(slopeLooks_.size());
    double covariance = 0, variance = 0;
    for (const SlopeLook& look : slopeLooks_) {
        covariance += (look.middle - meanMiddle) * (look.period - meanPeriod);
        variance += (look.middle - meanMiddle) * (look.middle - meanMiddle);
    }
    // No keyer's rate moves faster than this; a steeper fit is noise.
    const double steepest = kSteepestRateChange * period / sampleRate_;
    return std::clamp(covariance / variance, -steepest, steepest);
}

double CharacterTiming::ForgetSlope() {
    slopeLooks_.clear();
    return 0;
}

void CharacterTiming::Evaluate(std::int64_t index) {
    const auto size = static_cast<std::int64_t>(difference_.size());
    const double keptRate = sampleRate_ / decimation_;
    if (kept_ < static_cast<std::int64_t>(kLeastFoldSeconds * keptRate)) {
        return;
    }
    const auto periodIndexOf = [&](double periodSamples) {
        const double period = periodSamples / decimation_;
        const auto at = std::lower_bound(candidates_.begin(), candidates_.end(), period);
        return static_cast<int>(std::clamp<std::ptrdiff_t>(
            at - candidates_.begin(), 0, static_cast<std::ptrdiff_t>(candidates_.size()) - 1));
    };
    std::vector<Fit>& fits = fits_;
    fits.assign(candidates_.size(), Fit{});
    const auto bestIn = [&](int from, int to, bool followed) {
        int best = -1;
        for (int c = std::max(0, from);
             c <= std::min<int>(to, static_cast<int>(candidates_.size()) - 1); ++c) {
            fits[static_cast<std::size_t>(c)] =
                FitAt(candidates_[static_cast<std::size_t>(c)], followed, stop_);
            if (best < 0 || std::abs(fits[static_cast<std::size_t>(c)].score) >
                                std::abs(fits[static_cast<std::size_t>(best)].score)) {
                best = c;
            }
        }
        return best;
    };
    int chosen = 0;
    // Until the fold holds all it can, each look may overturn the last: a first look on
    // mostly idle tone can pick the wrong polarity or rate, and following it would keep it.
    const bool young = kept_ < size;
    bool followedFit = known_ && !young;
    if (!followedFit) {
        chosen = bestIn(0, static_cast<int>(candidates_.size()) - 1, false);
    } else {
        const int current = periodIndexOf(this->period());
        chosen = bestIn(current - kNarrowSteps, current + kNarrowSteps, true);
        if (++narrowFails_ >= kWideEvery) {
            // Now and then every rate, phase and polarity: another may have clearly taken
            // over (the followed one was wrong, or the signal is another one).
            narrowFails_ = 0;
            const int followed = chosen;
            const Fit near = fits[static_cast<std::size_t>(followed)];
            const int challenger = bestIn(0, static_cast<int>(candidates_.size()) - 1, false);
            chosen = followed;
            if (std::abs(fits[static_cast<std::size_t>(challenger)].score) >
                kTakeoverRatio * std::abs(near.score)) {
                if (++challenges_ >= kTakeoverLooks) {
                    chosen = challenger;
                    challenges_ = 0;
                    followedFit = false;
                }
            } else {
                challenges_ = 0;
            }
            if (followedFit) {
                fits[static_cast<std::size_t>(chosen)] = near;
            }
        }
    }
    if (fits[static_cast<std::size_t>(chosen)].quality >= kLeastStopLengthQuality) {
        FollowStopLength(candidates_[static_cast<std::size_t>(chosen)]);
    }
    // Between tried periods, where the fit peaks.
    double period = candidates_[static_cast<std::size_t>(chosen)];
    const Fit fit = fits[static_cast<std::size_t>(chosen)];
    if (chosen > 0 && chosen + 1 < static_cast<int>(candidates_.size())) {
        const double sign = fit.score >= 0 ? 1.0 : -1.0;
        const auto scoreOf = [&](int c) {
            Fit& f = fits[static_cast<std::size_t>(c)];
            f = FitAt(candidates_[static_cast<std::size_t>(c)], followedFit, stop_);
            return sign * f.score;
        };
        const double before = scoreOf(chosen - 1);
        const double after = scoreOf(chosen + 1);
        const double peak = sign * fit.score;
        const double curvature = before - 2 * peak + after;
        if (curvature < 0) {
            const double refine = std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
            period *= std::pow(kPeriodStep, refine);
        }
    }
    // The fold's bin 0 is the oldest kept difference; each covers the window before it, so
    // an edge shows half a window late.
    const std::int64_t count = std::min(kept_, size);
    const double oldest = static_cast<double>(lastKept_ - (count - 1) * decimation_);
    const double periodSamples = candidates_[static_cast<std::size_t>(chosen)] * decimation_;
    const double start = oldest + fit.phase / kBins * periodSamples - (window_ - 1) / 2.0;
    // The fold tells the phase best in the middle of what it saw; from there on at the
    // refined period.
    const double middle = oldest + static_cast<double>(count * decimation_) / 2;
    const double centred = start + std::round((middle - start) / periodSamples) * periodSamples;
    const double midPeriod = period * decimation_;
    const double slope = followedFit ? FollowSlope(middle, midPeriod) : ForgetSlope();
    // The period changes by `slope` a sample: from the middle on, the starts fall behind
    // those of the period there by the slope's integral. The fold, smeared alike either side
    // of its middle, put its phase a twelfth of its length squared along.
    const double now = static_cast<double>(index);
    const double characters = std::floor((now - centred) / midPeriod);
    const double since = characters * midPeriod;
    const double length = static_cast<double>(count * decimation_);
    phase_ = centred + since + slope * (since * since - length * length / 12) / (2 * midPeriod);
    bitLength_ = (midPeriod + slope * (now - middle)) / (6 + kStopLengths[stop_]);
    markAbove_ = fit.score >= 0;
    quality_ = fit.quality;
    known_ = true;
}

double CharacterTiming::stopBits() const {
    return kStopLengths[stop_];
}

double CharacterTiming::StartNear(double near) const {
    return phase_ + std::round((near - phase_) / period()) * period();
}

}  // namespace skellan::modem
