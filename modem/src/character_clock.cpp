#include "character_clock.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "log_bessel.h"

namespace skellan::modem {
namespace {

constexpr int kPhaseBins = 128;
constexpr double kPatternSeconds = 6.0;
constexpr double kNoiseSeconds = 0.5;
constexpr double kAmplitudeBits = 25;
constexpr double kBitsPerCharacter = 7.5;
constexpr double kStopBits = 1.5;
constexpr int kTrackingBins = 4;  // a quarter bit either way between looks
constexpr double kTakeoverRatio = 1.3;
constexpr int kTakeoverEvaluations = 12;  // six characters
constexpr double kModelFailure = 1e-6;
constexpr double kLeastCharacterPower = 2.5;  // mean strongest tone power over noise
constexpr double kIdleStartLlr = 6.0;         // a start bit this sure to be mark is none

// Log-likelihood ratio of mark over space for one bit from the magnitudes of the two tone
// filters: a tone of squared magnitude amplitude2 in one of them, complex noise of the given
// power in both (Rician against Rayleigh). Now and then the model fails, the tones being
// elsewhere for a moment (a retune) or gone: with that allowed for, a bit where neither tone
// is there says little, where the plain ratio would be sure of whichever noise was larger.
double BitLlr(double mark, double space, double amplitude2, double noise) {
    const double scale = 2 * std::sqrt(amplitude2) / noise;
    const double offset = amplitude2 / noise;
    const auto evidence = [&](double magnitude) {
        const double signal = std::log1p(-kModelFailure) + LogBesselI0(scale * magnitude) - offset;
        const double none = std::log(kModelFailure);
        return std::max(signal, none) + std::log1p(std::exp(-std::abs(signal - none)));
    };
    return evidence(mark) - evidence(space);
}

// Overlap of [a, b) with [c, d).
double Overlap(double a, double b, double c, double d) {
    return std::max(0.0, std::min(b, d) - std::max(a, c));
}

}  // namespace

CharacterClock::CharacterClock(double sampleRate, double baud, int bitLength)
    : baud_(baud),
      bitLength_(sampleRate / baud),
      window_(bitLength),
      period_(kBitsPerCharacter * sampleRate / baud),
      history_(static_cast<std::size_t>(std::ceil(2 * kBitsPerCharacter * sampleRate / baud))),
      pattern_(kPhaseBins, 0.0),
      template_(kPhaseBins, 0.0) {
    const double samplesPerBin = period_ / kPhaseBins;
    const double charactersPerPattern = kPatternSeconds * baud / kBitsPerCharacter;
    patternWeight_ = 1.0 / (charactersPerPattern * samplesPerBin);
    noiseWeight_ = 1.0 / (kNoiseSeconds * sampleRate);
    // A tone filter ending at phase tau covers [tau - L, tau); a character starting at 0 has
    // its start bit (space) in [0, L) and its stop bits (mark) in [6L, 7.5L).
    const double bit = bitLength_;
    for (int b = 0; b < kPhaseBins; ++b) {
        const double tau = (b + 0.5) * samplesPerBin;
        double value = 0;
        for (const double shift : {-period_, 0.0, period_}) {
            const double from = tau - window_ + shift;
            const double to = tau + shift;
            value += Overlap(from, to, 6 * bit, (6 + kStopBits) * bit);
            value -= Overlap(from, to, 0, bit);
        }
        template_[static_cast<std::size_t>(b)] = value / window_;
    }
    const double mean = std::accumulate(template_.begin(), template_.end(), 0.0) / kPhaseBins;
    for (double& value : template_) {
        value -= mean;
    }
}

void CharacterClock::Restart() {
    next_.reset();
}

const ToneSample& CharacterClock::At(std::int64_t index) const {
    return history_[static_cast<std::size_t>(index % static_cast<std::int64_t>(history_.size()))];
}

std::optional<CharacterSlot> CharacterClock::Process(std::int64_t index, const ToneSample& sample,
                                                     bool read) {
    history_[static_cast<std::size_t>(index % static_cast<std::int64_t>(history_.size()))] = sample;
    noise_ += (noise_ == 0 ? 1.0 : noiseWeight_) * (sample.noise - noise_);
    const double sum = double{sample.upper} + sample.lower;
    const double difference = sum > 0 ? (double{sample.upper} - sample.lower) / sum : 0;
    const double position = std::fmod(static_cast<double>(index), period_);
    const auto bin = std::min<std::size_t>(
        kPhaseBins - 1, static_cast<std::size_t>(position / period_ * kPhaseBins));
    pattern_[bin] += patternWeight_ * (difference - pattern_[bin]);
    if (++sinceEvaluation_ >= static_cast<std::int64_t>(period_ / 2)) {
        Evaluate();
        sinceEvaluation_ = 0;
    }
    if (!read || !evaluated_) {
        return std::nullopt;
    }
    const auto lastBitEnd = [&](double start) {
        return static_cast<std::int64_t>(std::lround(start + 6 * bitLength_));
    };
    if (!next_) {
        // The first character whose start bit begins from here on.
        const double offset = std::fmod(static_cast<double>(index) - phase_, period_);
        next_ = static_cast<double>(index) + (offset > 0 ? period_ - offset : -offset);
    }
    if (index < lastBitEnd(*next_)) {
        return std::nullopt;
    }
    CharacterSlot slot = Read(
        *next_, [this](std::int64_t i) -> const ToneSample& { return At(i); }, amplitude2_);
    // On to the next character, drawn to where the averaged pattern now puts it.
    double start = *next_ + period_;
    double drift = std::fmod(phase_ - std::fmod(start, period_), period_);
    if (drift > period_ / 2) {
        drift -= period_;
    } else if (drift < -period_ / 2) {
        drift += period_;
    }
    next_ = start + drift;
    return slot;
}

CharacterSlot CharacterClock::ReadAgain(std::int64_t start, const std::vector<ToneSample>& samples,
                                        std::int64_t first) const {
    static const ToneSample kNone;
    double amplitude2 = amplitude2_;
    return Read(
        static_cast<double>(start),
        [&](std::int64_t index) -> const ToneSample& {
            const std::int64_t at = index - first;
            return at >= 0 && at < static_cast<std::int64_t>(samples.size())
                       ? samples[static_cast<std::size_t>(at)]
                       : kNone;
        },
        amplitude2);
}

template <typename Lookup>
CharacterSlot CharacterClock::Read(double start, const Lookup& at, double& amplitude2) const {
    CharacterSlot slot;
    slot.start = static_cast<std::int64_t>(std::lround(start));
    const double noise = std::max(noise_, 1e-30);
    const auto bit = [&](int k) -> const ToneSample& {
        return at(static_cast<std::int64_t>(std::lround(start + (k + 1) * bitLength_)));
    };
    const auto markOf = [&](const ToneSample& s) { return markAbove_ ? s.upper : s.lower; };
    const auto spaceOf = [&](const ToneSample& s) { return markAbove_ ? s.lower : s.upper; };
    std::array<double, 5> llr{};
    double power = 0;
    for (int k = 0; k < 5; ++k) {
        const ToneSample& sample = bit(k + 1);
        const double mark = markOf(sample);
        const double space = spaceOf(sample);
        const double strong = std::max(mark, space);
        power += strong * strong / noise / 5;
        const double signal = std::max(strong * strong - noise, 0.0);
        amplitude2 += (amplitude2 == 0 ? 1.0 : 1.0 / kAmplitudeBits) * (signal - amplitude2);
        llr[static_cast<std::size_t>(k)] = BitLlr(mark, space, amplitude2, noise);
    }
    // No character: the tones are gone (the strongest of each bit is as noise alone would
    // give), or the line idles in mark with no start bit.
    const double startLlr = BitLlr(markOf(bit(0)), spaceOf(bit(0)), amplitude2, noise);
    slot.power = static_cast<float>(power);
    if (power < kLeastCharacterPower || startLlr > kIdleStartLlr) {
        slot.blank = true;
        return slot;
    }
    double best = -1e300;
    for (int code = 0; code < kBaudotCodes; ++code) {
        double ll = 0;
        for (int k = 0; k < 5; ++k) {
            ll += ((code >> k) & 1) ? llr[static_cast<std::size_t>(k)] / 2
                                    : -llr[static_cast<std::size_t>(k)] / 2;
        }
        slot.logLikelihood[static_cast<std::size_t>(code)] = static_cast<float>(ll);
        if (ll > best) {
            best = ll;
            slot.code = code;
        }
    }
    double total = 0;
    for (const float ll : slot.logLikelihood) {
        total += std::exp(ll - best);
    }
    slot.confidence = static_cast<float>(1 / total);
    return slot;
}

void CharacterClock::Evaluate() {
    const double templateEnergy =
        std::inner_product(template_.begin(), template_.end(), template_.begin(), 0.0);
    std::array<double, kPhaseBins> score{};
    int bestShift = 0;
    for (int shift = 0; shift < kPhaseBins; ++shift) {
        double s = 0;
        for (int b = 0; b < kPhaseBins; ++b) {
            s += pattern_[static_cast<std::size_t>(b)] *
                 template_[static_cast<std::size_t>((b - shift + kPhaseBins) % kPhaseBins)];
        }
        score[static_cast<std::size_t>(shift)] = s;
        if (std::abs(s) > std::abs(score[static_cast<std::size_t>(bestShift)])) {
            bestShift = shift;
        }
    }
    // Once locked, the phase moves only a little at a time: a peak elsewhere (text with a
    // regular bit pattern can make one) must stay clearly higher for a while to take over.
    if (evaluated_) {
        const double sign = markAbove_ ? 1.0 : -1.0;
        const int current = static_cast<int>(std::lround(phase_ / period_ * kPhaseBins));
        int nearShift = current;
        for (int d = -kTrackingBins; d <= kTrackingBins; ++d) {
            const int shift = (current + d + 2 * kPhaseBins) % kPhaseBins;
            if (sign * score[static_cast<std::size_t>(shift)] >
                sign * score[static_cast<std::size_t>(nearShift % kPhaseBins)]) {
                nearShift = shift;
            }
        }
        nearShift %= kPhaseBins;
        const double nearPeak = sign * score[static_cast<std::size_t>(nearShift)];
        const bool challenged =
            std::abs(score[static_cast<std::size_t>(bestShift)]) > kTakeoverRatio * nearPeak;
        challenges_ = challenged ? challenges_ + 1 : 0;
        if (challenges_ < kTakeoverEvaluations) {
            bestShift = nearShift;
        } else {
            challenges_ = 0;
        }
    }
    const double best = score[static_cast<std::size_t>(bestShift)];
    const double sign = best >= 0 ? 1.0 : -1.0;
    const double before =
        sign * score[static_cast<std::size_t>((bestShift + kPhaseBins - 1) % kPhaseBins)];
    const double after = sign * score[static_cast<std::size_t>((bestShift + 1) % kPhaseBins)];
    const double peak = sign * best;
    const double curvature = before - 2 * peak + after;
    const double refine =
        curvature < 0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
    phase_ = std::fmod((bestShift + refine + kPhaseBins) * period_ / kPhaseBins, period_);
    markAbove_ = best >= 0;
    // The template's least-squares weight: near 1 for a clean signal at the right rate, small
    // where the pattern is smeared (a wrong rate) or buried in noise.
    quality_ = std::clamp(peak / templateEnergy, 0.0, 1.0);
    evaluated_ = true;
}

}  // namespace skellan::modem
