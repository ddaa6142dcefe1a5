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
constexpr double kSignalBits = 25;  // bits a tone's level is averaged over: fading is followed
constexpr double kNoiseBits = 300;  // and its noise, which changes slowly
constexpr double kBurst = 15;       // power over noise that noise alone would almost never give
constexpr double kLeakage = 0.25;   // of a tone's level, more than leaks into the other's filter
constexpr double kBitsPerCharacter = 7.5;
constexpr double kStopBits = 1.5;
constexpr int kTrackingBins = 4;  // a quarter bit either way between looks
constexpr double kTakeoverRatio = 1.3;
constexpr int kTakeoverEvaluations = 12;  // six characters
constexpr double kModelFailure = 1e-6;
constexpr double kLeastCharacterPower = 2.5;  // mean strongest tone power over noise
constexpr double kIdleStartLlr = 6.0;         // a start bit this sure to be mark is none

// A bit's log-likelihood ratio of mark over space weighs a tone of the learnt level in
// noise of the learnt power (Rician against Rayleigh) with a rare failure of that model, the
// tones being elsewhere for a moment (a retune) or gone: then a bit where neither tone is
// there says little, where the plain ratio would be sure of whichever noise was larger.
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
    // A burst of noise or a click counts as no louder than noise alone would almost ever
    // be, so that it is forgotten in a moment, not over seconds; not before the tone
    // filters are full, whose output tells nothing of the noise until then.
    const double heard = ++noiseSamples_ > 2 * window_
                             ? std::min<double>(sample.noise, kBurst * noise_)
                             : double{sample.noise};
    noise_ += (noise_ == 0 ? 1.0 : noiseWeight_) * (heard - noise_);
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
        *next_, [this](std::int64_t i) -> const ToneSample& { return At(i); }, levels_);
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
    ToneLevels levels = levels_;
    return Read(
        static_cast<double>(start),
        [&](std::int64_t index) -> const ToneSample& {
            const std::int64_t at = index - first;
            return at >= 0 && at < static_cast<std::int64_t>(samples.size())
                       ? samples[static_cast<std::size_t>(at)]
                       : kNone;
        },
        levels);
}

template <typename Lookup>
CharacterSlot CharacterClock::Read(double start, const Lookup& at, ToneLevels& levels) const {
    CharacterSlot slot;
    slot.start = static_cast<std::int64_t>(std::lround(start));
    const double midpointNoise = std::max(noise_, 1e-30);
    const auto bit = [&](int k) -> const ToneSample& {
        return at(static_cast<std::int64_t>(std::lround(start + (k + 1) * bitLength_)));
    };
    const std::size_t markTone = markAbove_ ? 1 : 0;
    const std::size_t spaceTone = 1 - markTone;
    const auto power = [](const ToneSample& s, std::size_t tone) {
        const double magnitude = tone == 1 ? s.upper : s.lower;
        return magnitude * magnitude;
    };
    double strongest = 0;
    for (int k = 1; k <= 5; ++k) {
        strongest += std::max(power(bit(k), 0), power(bit(k), 1)) / 5;
    }
    slot.power = static_cast<float>(strongest / midpointNoise);
    // Until the stop and start bits have told each tone's level, both are taken alike.
    ToneLevels levelsNow = levels;
    if (levels.characters == 0) {
        levelsNow.noise = {midpointNoise, midpointNoise};
        const double signal = std::max(strongest - midpointNoise, midpointNoise);
        levelsNow.signal = {signal, signal};
    }
    // Louder than noise alone would almost ever be, and than a tone leaking from the other.
    const auto loud = [&](const ToneSample& s, std::size_t tone) {
        return power(s, tone) >
               std::max(kBurst * levelsNow.noise[tone],
                        kLeakage * (levelsNow.signal[tone] + levelsNow.noise[tone]));
    };
    const auto llrOf = [&](const ToneSample& s) {
        if (loud(s, 0) && loud(s, 1)) {
            return 0.0;  // both tones loud: a burst of noise, not a bit
        }
        const auto evidence = [&](std::size_t tone) {
            const double magnitude = std::sqrt(power(s, tone));
            const double noise = std::max(levelsNow.noise[tone], 1e-30);
            const double signal = levelsNow.signal[tone];
            const double model = std::log1p(-kModelFailure) +
                                 LogBesselI0(2 * std::sqrt(signal) * magnitude / noise) -
                                 signal / noise;
            const double failure = std::log(kModelFailure);
            return std::max(model, failure) + std::log1p(std::exp(-std::abs(model - failure)));
        };
        return evidence(markTone) - evidence(spaceTone);
    };
    // No character: the tones are gone (the strongest of each bit is as noise alone would
    // give), or the line idles in mark with no start bit.
    if (slot.power < kLeastCharacterPower || llrOf(bit(0)) > kIdleStartLlr) {
        slot.blank = true;
        return slot;
    }
    std::array<double, 5> llr{};
    for (int k = 0; k < 5; ++k) {
        llr[static_cast<std::size_t>(k)] = llrOf(bit(k + 1));
    }
    // Learn the levels from the bits whose tone is known: the stop bits just before this
    // character (the filter ending where it starts) are mark, the start bit is space; and
    // from the data bits as read. A bit with both tones far above the noise is a burst of
    // noise and teaches nothing.
    const auto learn = [&](const ToneSample& s, std::size_t sent) {
        const std::size_t other = 1 - sent;
        if (levels.characters > 0 && loud(s, other)) {
            return;
        }
        const auto update = [](double& average, int& count, double value, double least) {
            average += std::max(1.0 / ++count, least) * (value - average);
        };
        update(levels.on[sent], levels.onCount[sent], power(s, sent), 1 / kSignalBits);
        update(levels.off[other], levels.offCount[other], power(s, other), 1 / kNoiseBits);
    };
    learn(at(slot.start), markTone);
    learn(bit(0), spaceTone);
    for (int k = 0; k < 5; ++k) {
        learn(bit(k + 1), llr[static_cast<std::size_t>(k)] > 0 ? markTone : spaceTone);
    }
    ++levels.characters;
    for (std::size_t tone = 0; tone < 2; ++tone) {
        levels.noise[tone] = std::max(levels.off[tone], 1e-30);
        levels.signal[tone] = std::max(levels.on[tone] - levels.off[tone], 0.0);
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
