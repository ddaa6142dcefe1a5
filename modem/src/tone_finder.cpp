#include "tone_finder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

namespace skellan::modem {
namespace {

constexpr double kLowestTone = 300;
constexpr double kHighestTone = 3500;
constexpr double kToneHalfWidthHz = 30;
constexpr double kAveragingSeconds = 1.5;
constexpr double kPresentRatio = 1.6;   // weaker tone over noise, both in the tone's width
constexpr double kTrackingHz = 60;      // how far the pair may move between two looks
constexpr double kTakeoverRatio = 1.4;  // a pair elsewhere this much stronger ...
constexpr int kTakeoverHops = 5;        // ... for this many looks in a row is the new pair
constexpr double kLeastToneShare = 0.15;
constexpr double kBurst = 15;  // a frame's power over the average that noise never gives

}  // namespace

ToneFinder::ToneFinder(double sampleRate, double shift) {
    size_ = static_cast<int>(std::bit_ceil(static_cast<unsigned>(sampleRate / 4)));
    hop_ = size_ / 2;
    binHz_ = sampleRate / size_;
    shiftBins_ = shift / binHz_;
    halfWidth_ = std::max(1, static_cast<int>(std::lround(kToneHalfWidthHz / binHz_)));
    smoothing_ = hop_ / (sampleRate * kAveragingSeconds);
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
    const double averageTotal = prefix_.back();
    const double scale =
        averageTotal > 0 && total > kBurst * averageTotal ? kBurst * averageTotal / total : 1.0;
    for (std::size_t k = 0; k < average_.size(); ++k) {
        average_[k] += weight * (scale * power_[k] - average_[k]);
        prefix_[k + 1] = prefix_[k] + average_[k];
    }
    std::vector<double> band(average_.begin() + minBin_,
                             average_.begin() + maxBin_ + static_cast<int>(shiftBins_));
    std::nth_element(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2),
                     band.end());
    noise_ = std::max(band[band.size() / 2], 1e-30);

    const Pair best = BestPair(minBin_, maxBin_);
    const double toneNoise = noise_ * (2 * halfWidth_ + 1);
    if (!found_) {
        toneToNoise_ = best.weakerTone / toneNoise;
        if (toneToNoise_ >= kPresentRatio) {
            found_ = present_ = true;
            centre_ = PairCentre(best.lowerBin);
        }
        return;
    }
    const double lowerBin = (centre_ - shiftBins_ * binHz_ / 2) / binHz_;
    const int reach = static_cast<int>(std::ceil(kTrackingHz / binHz_));
    const int from = std::max(minBin_, static_cast<int>(lowerBin) - reach);
    const int to = std::min(maxBin_, static_cast<int>(lowerBin) + reach + 1);
    Pair near = from <= to ? BestPair(from, to) : Pair{};
    if (best.score > kTakeoverRatio * near.score && std::abs(best.lowerBin - lowerBin) > reach) {
        challengerHops_ =
            std::abs(best.lowerBin - challengerBin_) <= reach ? challengerHops_ + 1 : 1;
        challengerBin_ = best.lowerBin;
        if (challengerHops_ >= kTakeoverHops) {
            near = best;
            challengerHops_ = 0;
        }
    } else {
        challengerHops_ = 0;
    }
    toneToNoise_ = near.weakerTone / toneNoise;
    present_ = toneToNoise_ >= kPresentRatio;
    if (near.score > 0) {
        centre_ = PairCentre(near.lowerBin);
    }
}

double ToneFinder::ToneEnergy(double bin) const {
    const int lo = std::max(0, static_cast<int>(std::lround(bin)) - halfWidth_);
    const int hi = std::min(static_cast<int>(average_.size()) - 1,
                            static_cast<int>(std::lround(bin)) + halfWidth_);
    return prefix_[static_cast<std::size_t>(hi + 1)] - prefix_[static_cast<std::size_t>(lo)];
}

ToneFinder::Pair ToneFinder::BestPair(int firstBin, int lastBin) const {
    Pair best;
    for (int k = firstBin; k <= lastBin; ++k) {
        const double lower = ToneEnergy(k);
        const double upper = ToneEnergy(k + shiftBins_);
        // Keying puts a good share of the power in each tone; a lone carrier has no partner.
        if (lower + upper > best.score &&
            std::min(lower, upper) >= kLeastToneShare * std::max(lower, upper)) {
            best = {static_cast<double>(k), lower + upper, std::min(lower, upper)};
        }
    }
    return best;
}

// Power-weighted mean bin near a tone, the noise taken off, and that power.
std::pair<double, double> ToneFinder::Centroid(double bin) const {
    const int middle = static_cast<int>(std::lround(bin));
    double weight = 0;
    double moment = 0;
    for (int k = std::max(0, middle - halfWidth_);
         k <= std::min(static_cast<int>(average_.size()) - 1, middle + halfWidth_); ++k) {
        const double excess = std::max(0.0, average_[static_cast<std::size_t>(k)] - noise_);
        weight += excess;
        moment += excess * k;
    }
    return {weight > 0 ? moment / weight : bin, weight};
}

// Hz midway between the tones: each tone's centroid says where the middle is, the stronger
// tone (a tilted passband may weaken one) saying it with more weight.
double ToneFinder::PairCentre(double lowerBin) const {
    // Twice: the second time around where the first found the tone.
    const auto [lower, lowerWeight] = Centroid(Centroid(lowerBin).first);
    const auto [upper, upperWeight] = Centroid(Centroid(lowerBin + shiftBins_).first);
    const double total = lowerWeight + upperWeight;
    const double middle =
        total > 0
            ? (lowerWeight * (lower + shiftBins_ / 2) + upperWeight * (upper - shiftBins_ / 2)) /
                  total
            : lowerBin + shiftBins_ / 2;
    return middle * binHz_;
}

}  // namespace skellan::modem
