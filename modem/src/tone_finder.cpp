#include "tone_finder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

#include "median.h"

namespace skellan::modem {
namespace {

constexpr double kLowestTone = 300;
constexpr double kHighestTone = 3500;
constexpr double kToneHalfWidthHz = 30;
constexpr double kAveragingSeconds = 1.5;
constexpr double kPresentRatio = 1.6;   // weaker tone over noise, both in the tone's width
constexpr double kTrackingHz = 60;      // how far the pair may move between two looks
constexpr double kTakeoverRatio = 1.4;  // a pair elsewhere this much stronger ...
constexpr int kTakeoverHops = 5;        // ... for this many looks in a row is the new pair,
// where the pair followed has lost half its power since (a retune takes the tones away;
// speech or another signal that stands out for a while does not), or where it is this much
// stronger (the pair first found was not the signal's).
constexpr double kGoneShare = 0.5;
constexpr double kClearTakeoverRatio = 3;
constexpr double kFirstPairDoubtSeconds = 20;
constexpr double kFollowedSmoothing = 0.05;  // of the followed pair's power, a look
// A receiver's passband can leave one tone 15 dB below the other, or more.
constexpr double kLeastToneShare = 0.02;
constexpr double kCentroidHalfWidthHz = 20;  // a carrier further from a tone cannot pull it
constexpr double kBurst = 15;  // a frame's power over the average that noise never gives
// A passband's skirt makes the noise fall by tens of decibels across the band, so a tone is
// weighed against the noise beside it: the median of short segments of the spectrum a
// little away from it, so that neither the tone nor a carrier close to it counts as noise.
constexpr double kSegmentHz = 30;
constexpr double kNearestNoiseHz = 70;
constexpr double kFarthestNoiseHz = 250;
constexpr int kNoiseLooks = 4;  // looks between two measurements of it
// Before the keying starts only one tone is on: its skirt with a chance peak of noise 850 Hz
// away can pass for a pair in one look, so the first pair must be the best in a few looks in
// a row.
constexpr int kFirstSightings = 3;
// A steady carrier is set aside before pairs are weighed: a bin whose power varies from
// frame to frame (as a standard deviation) by less than this share of it (noise alone by
// about all of it, a keyed tone's strongest bin by 0.36 or more; a carrier at the signal's
// level by 0.06 at +6 dB and 0.12, at most 0.16, at -4 dB) ...
constexpr double kSteadyVariation = 0.17;
// ... and that stands this far above the median of the bins 10 to 35 Hz beside it (a keyed
// tone spreads over the keying's bandwidth, and a text that repeats, such as RYRY, makes a
// comb of lines a character's rate apart).
constexpr double kLineRatio = 4;
constexpr double kLineHalfWidthHz = 8;
constexpr double kBesideHz = 35;
constexpr int kPartnerBins = 2;  // how near the shift a steady bin must be to partner a line
// A pair first seen at the edge of a tone's width is centred again from where it was put.
constexpr int kCentringLooks = 3;

}  // namespace

ToneFinder::ToneFinder(double sampleRate, double shift) {
    size_ = static_cast<int>(std::bit_ceil(static_cast<unsigned>(sampleRate / 4)));
    hop_ = size_ / 2;
    binHz_ = sampleRate / size_;
    shiftBins_ = shift / binHz_;
    halfWidth_ = std::max(1, static_cast<int>(std::lround(kToneHalfWidthHz / binHz_)));
    smoothing_ = hop_ / (sampleRate * kAveragingSeconds);
    firstPairDoubtLooks_ = static_cast<int>(kFirstPairDoubtSeconds * sampleRate / hop_);
    const double highest = std::min(kHighestTone, sampleRate / 2 - kToneHalfWidthHz * 2);
    minBin_ = static_cast<int>(std::ceil(kLowestTone / binHz_));
    maxBin_ = static_cast<int>(std::floor((highest - shift) / binHz_));
    window_.resize(static_cast<std::size_t>(size_));
    for (int i = 0; i < size_; ++i) {
        window_[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size_));
    }
    fft_ = MakeRealFft(size_);
    average_.assign(static_cast<std::size_t>(size_ / 2 + 1), 0.0);
    power_.assign(average_.size(), 0.0);
    prefix_.assign(average_.size() + 1, 0.0);
    square_.assign(average_.size(), 0.0);
    keyed_.assign(average_.size(), 0.0);
    lineReach_ = std::max(1, static_cast<int>(std::lround(kLineHalfWidthHz / binHz_)));
    besideReach_ = std::max(lineReach_ + 1, static_cast<int>(std::lround(kBesideHz / binHz_)));
    segmentBins_ = std::max(1, static_cast<int>(std::lround(kSegmentHz / binHz_)));
    const std::size_t segments = average_.size() / static_cast<std::size_t>(segmentBins_) + 1;
    segmentNoise_.assign(segments, 1e-30);
    nearNoise_.assign(segments, 1e-30);
}

ToneFinder::~ToneFinder() = default;

bool ToneFinder::Process(std::span<const float> samples) {
    bool analysed = false;
    for (const float sample : samples) {
        input_.push_back(sample);
        if (input_.size() == static_cast<std::size_t>(size_)) {
            Analyse();
            input_.erase(input_.begin(), input_.begin() + hop_);
            analysed = true;
        }
    }
    return analysed;
}

void ToneFinder::Analyse() {
    const std::span<float> frame = fft_->input();
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = input_[i] * window_[i];
    }
    const std::span<const std::complex<float>> spectrum = fft_->Execute();
    ++frames_;
    // Plain mean until the average has seen as many frames as it spans, then exponential.
    const double weight = std::max(smoothing_, 1.0 / frames_);
    double total = 0;
    for (std::size_t k = 0; k < average_.size(); ++k) {
        power_[k] = double{spectrum[k].real()} * spectrum[k].real() +
                    double{spectrum[k].imag()} * spectrum[k].imag();
        total += power_[k];
    }
    // A click or a burst of noise counts as no louder than noise alone would almost ever
    // make a frame, so that the average forgets it within a second, not after a minute. Its
    // shape is kept: a signal that starts is taken as it is, only a little later.
    const double averageTotal = averageTotal_;
    const double scale =
        averageTotal > 0 && total > kBurst * averageTotal ? kBurst * averageTotal / total : 1.0;
    averageTotal_ = 0;
    for (std::size_t k = 0; k < average_.size(); ++k) {
        const double scaled = scale * power_[k];
        average_[k] += weight * (scaled - average_[k]);
        square_[k] += weight * (scaled * scaled - square_[k]);
        averageTotal_ += average_[k];
    }
    SetAsideCarriers();
    // The average spans 1.5 s, so the noise beside the tones moves little from one look to
    // the next.
    if (!found_ || frames_ % kNoiseLooks == 0) {
        MeasureLocalNoise();
    }

    const Pair best = BestPair(minBin_, maxBin_);
    const int reach = static_cast<int>(std::ceil(kTrackingHz / binHz_));
    if (!found_) {
        toneToNoise_ = best.weakerToNoise;
        if (toneToNoise_ < kPresentRatio) {
            sightings_ = 0;
            return;
        }
        sightings_ =
            sightings_ > 0 && std::abs(best.lowerBin - sightedBin_) <= reach ? sightings_ + 1 : 1;
        sightedBin_ = best.lowerBin;
        if (sightings_ >= kFirstSightings) {
            found_ = present_ = true;
            looksSinceFound_ = 0;
            centre_ = PairCentre(best.lowerBin);
            followedScore_ = best.score;
        }
        return;
    }
    ++looksSinceFound_;
    const double lowerBin = (centre_ - shiftBins_ * binHz_ / 2) / binHz_;
    const int from = std::max(minBin_, static_cast<int>(lowerBin) - reach);
    const int to = std::min(maxBin_, static_cast<int>(lowerBin) + reach + 1);
    Pair near = from <= to ? BestPair(from, to) : Pair{};
    if (best.score > kTakeoverRatio * near.score && std::abs(best.lowerBin - lowerBin) > reach) {
        challengerHops_ =
            std::abs(best.lowerBin - challengerBin_) <= reach ? challengerHops_ + 1 : 1;
        challengerBin_ = best.lowerBin;
        // Soon after the first pair was found, a pair that shares one tone with it, on its
        // other side: the keyed signal is the shared tone and the partner that stands out
        // more; the first pair took something else for a partner (before the keying starts
        // only one tone is on, and a voice or a carrier 850 Hz from it can pass for the
        // other). Later, a voice's formant beside one of the signal's tones is no partner.
        const bool sharesATone = std::abs(best.lowerBin + shiftBins_ - lowerBin) <= reach ||
                                 std::abs(best.lowerBin - shiftBins_ - lowerBin) <= reach;
        const bool firstPairInDoubt = looksSinceFound_ < firstPairDoubtLooks_;
        if (challengerHops_ >= kTakeoverHops &&
            ((sharesATone && firstPairInDoubt) || near.score < kGoneShare * followedScore_ ||
             best.score > kClearTakeoverRatio * near.score)) {
            near = best;
            challengerHops_ = 0;
            followedScore_ = best.score;
        }
    } else {
        challengerHops_ = 0;
        // What the pair followed has when nothing challenges it.
        followedScore_ += kFollowedSmoothing * (near.score - followedScore_);
    }
    toneToNoise_ = near.weakerToNoise;
    present_ = toneToNoise_ >= kPresentRatio;
    if (near.score > 0) {
        centre_ = PairCentre(near.lowerBin);
    }
}

void ToneFinder::SetAsideCarriers() {
    keyed_ = average_;
    const auto bins = static_cast<int>(average_.size());
    const auto steady = [&](int k) {
        const double power = average_[static_cast<std::size_t>(k)];
        const double variance = square_[static_cast<std::size_t>(k)] - power * power;
        return power > 0 && variance <= kSteadyVariation * kSteadyVariation * power * power;
    };
    // Steady lines standing out of what is beside them, and that level.
    lines_.clear();
    // Until the average spans its whole length too few frames tell the variation.
    for (int k = 0; k < bins && frames_ * smoothing_ >= 1; ++k) {
        if (!steady(k)) {
            continue;
        }
        beside_.clear();
        for (int d = lineReach_ + 1; d <= besideReach_; ++d) {
            if (k - d >= 0) {
                beside_.push_back(average_[static_cast<std::size_t>(k - d)]);
            }
            if (k + d < bins) {
                beside_.push_back(average_[static_cast<std::size_t>(k + d)]);
            }
        }
        const double around = Median(beside_);
        if (average_[static_cast<std::size_t>(k)] >= kLineRatio * around) {
            lines_.push_back({k, around});
        }
    }
    // A line with a steady bin the shift away is the keyed pair's own: free-running
    // oscillators keyed on and off, or a text that repeats (RYRY), give each tone lines.
    const auto partnered = [&](int k) {
        for (const double partner : {k - shiftBins_, k + shiftBins_}) {
            const auto middle = static_cast<int>(std::lround(partner));
            for (int j = std::max(0, middle - kPartnerBins);
                 j <= std::min(bins - 1, middle + kPartnerBins); ++j) {
                if (steady(j)) {
                    return true;
                }
            }
        }
        return false;
    };
    carriers_.clear();
    for (const Line& line : lines_) {
        if (partnered(line.bin)) {
            continue;
        }
        const int k = line.bin;
        if (k > 0 && k + 1 < bins &&
            average_[static_cast<std::size_t>(k)] >= average_[static_cast<std::size_t>(k - 1)] &&
            average_[static_cast<std::size_t>(k)] >= average_[static_cast<std::size_t>(k + 1)]) {
            carriers_.push_back(PeakBin(k) * binHz_);
        }
        // The line and its skirt: out from its middle as far as the bins are as steady (the
        // window's sidelobes of a loud carrier stand above the noise for several bins).
        for (int j = std::max(0, k - lineReach_); j <= std::min(bins - 1, k + lineReach_); ++j) {
            keyed_[static_cast<std::size_t>(j)] =
                std::min(keyed_[static_cast<std::size_t>(j)], line.around);
        }
        for (const int step : {-1, 1}) {
            for (int j = k + step * (lineReach_ + 1);
                 j >= 0 && j < bins && std::abs(j - k) <= besideReach_; j += step) {
                if (average_[static_cast<std::size_t>(j)] <= line.around || !steady(j)) {
                    break;
                }
                keyed_[static_cast<std::size_t>(j)] = line.around;
            }
        }
    }
    for (std::size_t k = 0; k < keyed_.size(); ++k) {
        prefix_[k + 1] = prefix_[k] + keyed_[k];
    }
}

// Where between the bins a peak lies: the parabola through the logs of its bin and the two
// beside it (for a line under this window, to a tenth of a bin or so).
double ToneFinder::PeakBin(int k) const {
    const double before = std::log(std::max(average_[static_cast<std::size_t>(k - 1)], 1e-300));
    const double at = std::log(std::max(average_[static_cast<std::size_t>(k)], 1e-300));
    const double after = std::log(std::max(average_[static_cast<std::size_t>(k + 1)], 1e-300));
    const double curve = before - 2 * at + after;
    return k + (curve < 0 ? std::clamp(0.5 * (before - after) / curve, -0.5, 0.5) : 0.0);
}

void ToneFinder::MeasureLocalNoise() {
    const auto bins = static_cast<int>(average_.size());
    std::vector<double> segment;
    for (std::size_t s = 0; s < segmentNoise_.size(); ++s) {
        const int first = static_cast<int>(s) * segmentBins_;
        const int last = std::min(bins, first + segmentBins_);
        if (first >= last) {
            segmentNoise_[s] = segmentNoise_[s - 1];
            continue;
        }
        segment.assign(average_.begin() + first, average_.begin() + last);
        segmentNoise_[s] = std::max(Median(segment), 1e-30);
    }
    const double segmentHz = segmentBins_ * binHz_;
    const int nearest = std::max(1, static_cast<int>(std::ceil(kNearestNoiseHz / segmentHz)));
    const int farthest = std::max(nearest, static_cast<int>(kFarthestNoiseHz / segmentHz));
    const auto segments = static_cast<int>(segmentNoise_.size());
    std::vector<double> beside;
    for (int s = 0; s < segments; ++s) {
        beside.clear();
        for (int away = nearest; away <= farthest; ++away) {
            if (s - away >= 0) {
                beside.push_back(segmentNoise_[static_cast<std::size_t>(s - away)]);
            }
            if (s + away < segments) {
                beside.push_back(segmentNoise_[static_cast<std::size_t>(s + away)]);
            }
        }
        nearNoise_[static_cast<std::size_t>(s)] =
            beside.empty() ? segmentNoise_[static_cast<std::size_t>(s)] : Median(beside);
    }
}

double ToneFinder::NoiseNear(double bin) const {
    const auto s = static_cast<std::size_t>(std::max(0L, std::lround(bin)) / segmentBins_);
    return nearNoise_[std::min(s, nearNoise_.size() - 1)];
}

double ToneFinder::ToneEnergy(double bin) const {
    const int lo = std::max(0, static_cast<int>(std::lround(bin)) - halfWidth_);
    const int hi = std::min(static_cast<int>(average_.size()) - 1,
                            static_cast<int>(std::lround(bin)) + halfWidth_);
    return prefix_[static_cast<std::size_t>(hi + 1)] - prefix_[static_cast<std::size_t>(lo)];
}

ToneFinder::Pair ToneFinder::BestPair(int firstBin, int lastBin) const {
    Pair best;
    const double width = 2 * halfWidth_ + 1;
    for (int k = firstBin; k <= lastBin; ++k) {
        const double lowerNoise = width * NoiseNear(k);
        const double upperNoise = width * NoiseNear(k + shiftBins_);
        const double lower = ToneEnergy(k);
        const double upper = ToneEnergy(k + shiftBins_);
        const double lowerExcess = std::max(0.0, lower - lowerNoise);
        const double upperExcess = std::max(0.0, upper - upperNoise);
        // Keying puts power in each tone; a lone carrier has no partner above the noise.
        const double weakerToNoise = std::min(lower / lowerNoise, upper / upperNoise);
        const double score = lowerExcess + upperExcess;
        if (score > best.score &&
            std::min(lowerExcess, upperExcess) >=
                kLeastToneShare * std::max(lowerExcess, upperExcess) &&
            weakerToNoise >= kPresentRatio) {
            best = {static_cast<double>(k), score, weakerToNoise};
        }
    }
    return best;
}

// Power-weighted mean bin near a tone, the noise taken off, and that power.
std::pair<double, double> ToneFinder::Centroid(double bin) const {
    const int middle = static_cast<int>(std::lround(bin));
    double weight = 0;
    double moment = 0;
    const int reach = std::max(1, static_cast<int>(std::lround(kCentroidHalfWidthHz / binHz_)));
    for (int k = std::max(0, middle - reach);
         k <= std::min(static_cast<int>(average_.size()) - 1, middle + reach); ++k) {
        const double excess = std::max(0.0, keyed_[static_cast<std::size_t>(k)] - NoiseNear(bin));
        weight += excess;
        moment += excess * k;
    }
    return {weight > 0 ? moment / weight : bin, weight};
}

// Hz midway between the tones: each tone's centroid says where the middle is, the stronger
// tone (a tilted passband may weaken one) saying it with more weight.
double ToneFinder::PairCentre(double lowerBin) const {
    double middle = lowerBin + shiftBins_ / 2;
    for (int look = 0; look < kCentringLooks; ++look) {
        const double from = middle - shiftBins_ / 2;
        const auto [lower, lowerWeight] = Centroid(from);
        const auto [upper, upperWeight] = Centroid(from + shiftBins_);
        const double total = lowerWeight + upperWeight;
        if (total <= 0) {
            break;
        }
        middle = (lowerWeight * (lower + shiftBins_ / 2) + upperWeight * (upper - shiftBins_ / 2)) /
                 total;
    }
    return middle * binHz_;
}

}  // namespace skellan::modem
