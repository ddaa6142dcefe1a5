#include "character_reader.h"

#include <algorithm>
#include <cmath>

namespace skellan::modem {
namespace {

constexpr double kLeastCharacterPower = 2.5;    // mean strongest tone over noise
constexpr double kIdleStartLlr = 6.0;           // a start bit this sure to be mark is none
constexpr std::size_t kHistory = 4096;          // tone samples: characters at the slowest rate
constexpr double kLearnPhaseConfidence = 0.99;  // a character's runs teach the tones' turn
constexpr double kLeastWeakerTone = 0.01;       // of the stronger's level, to read runs
constexpr std::size_t kLearntFade = 6;          // the step of the fade belief at the learnt level
constexpr double kLeastSteadyLevel = 0.9;       // belief in it, to read runs

}  // namespace

CharacterReader::CharacterReader(double sampleRate) : timing_(sampleRate), history_(kHistory) {}

void CharacterReader::Restart() {
    next_.reset();
}

std::optional<CharacterSlot> CharacterReader::Process(std::int64_t index,
                                                      const ToneProducts& products) {
    history_[static_cast<std::size_t>(index % static_cast<std::int64_t>(kHistory))] = products;
    timing_.Take(index, products);
    if (!timing_.known()) {
        return std::nullopt;
    }
    const double bit = timing_.bitLength();
    if (!next_) {
        // The first character whose start bit begins from here on.
        double start = timing_.StartNear(static_cast<double>(index));
        if (start < static_cast<double>(index)) {
            start += timing_.period();
        }
        next_ = start;
    }
    // The first stop bit after the character is in too: a last data bit of mark runs on
    // into it.
    if (static_cast<double>(index) < *next_ + 7 * bit) {
        return std::nullopt;
    }
    CharacterSlot slot = Read(
        *next_,
        [this, index](std::int64_t i) -> const ToneProducts& {
            static const ToneProducts kNone;
            const auto size = static_cast<std::int64_t>(kHistory);
            return i >= 0 && i > index - size && i <= index
                       ? history_[static_cast<std::size_t>(i % size)]
                       : kNone;
        },
        state_);
    next_ = timing_.StartNear(*next_ + timing_.period());
    if (state_.levels.known()) {
        timing_.SetToneBalance(std::sqrt(state_.levels.signal(ToneProducts::kUpper) /
                                         state_.levels.signal(ToneProducts::kLower)));
    }
    return slot;
}

CharacterSlot CharacterReader::ReadAgain(std::int64_t start,
                                         const std::vector<ToneProducts>& products,
                                         std::int64_t first) const {
    static const ToneProducts kNone;
    State state = state_;
    return Read(
        static_cast<double>(start),
        [&](std::int64_t index) -> const ToneProducts& {
            const std::int64_t at = index - first;
            return at >= 0 && at < static_cast<std::int64_t>(products.size())
                       ? products[static_cast<std::size_t>(at)]
                       : kNone;
        },
        state);
}

template <typename Lookup>
CharacterSlot CharacterReader::Read(double start, const Lookup& at, State& state) const {
    ToneLevels& levels = state.levels;
    CharacterSlot slot;
    slot.start = static_cast<std::int64_t>(std::lround(start));
    const double bit = timing_.bitLength();
    // Bit k from -1 (the end of the stop bits before) to 5: each tone's filter over it.
    CharacterEnergies energies{};
    CharacterSums sums{};
    std::array<double, kCharacterBits> band{};
    for (int k = -1; k <= 5; ++k) {
        const auto from = static_cast<std::int64_t>(std::lround(start + k * bit));
        const auto to = static_cast<std::int64_t>(std::lround(start + (k + 1) * bit));
        BitSums& bitSums = sums[static_cast<std::size_t>(k + 1)];
        double power = 0;
        for (std::int64_t i = from; i < to; ++i) {
            const ToneProducts& p = at(i);
            bitSums[0] += std::complex<double>(p.tone[0]);
            bitSums[1] += std::complex<double>(p.tone[1]);
            power += p.power;
        }
        energies[static_cast<std::size_t>(k + 1)] = {std::norm(bitSums[0]), std::norm(bitSums[1])};
        // The band less the signal: a tone's energy over the band is its filter's over the
        // bit's length, so what is left is noise (and steady carriers), whichever tone is
        // sent and however loud.
        const double length = static_cast<double>(std::max<std::int64_t>(1, to - from));
        band[static_cast<std::size_t>(k + 1)] =
            std::max(0.0, power - std::max(std::norm(bitSums[0]), std::norm(bitSums[1])) / length);
    }
    BitSums stop{};
    for (auto i = static_cast<std::int64_t>(std::lround(start + 6 * bit));
         i < static_cast<std::int64_t>(std::lround(start + 7 * bit)); ++i) {
        stop[0] += std::complex<double>(at(i).tone[0]);
        stop[1] += std::complex<double>(at(i).tone[1]);
    }
    // Before the first tone sample there is nothing to read, and levels guessed from it
    // would be far too low: every later bit would look like a burst.
    double loudest = 0;
    for (const BitEnergies& bitEnergies : energies) {
        loudest = std::max({loudest, bitEnergies[0], bitEnergies[1]});
    }
    if (loudest <= 0) {
        slot.blank = true;
        return slot;
    }
    const bool guessed = !levels.known();
    if (guessed) {
        levels.Guess(energies.data(), kCharacterBits);
    }
    const std::size_t markTone = timing_.markAbove() ? 1 : 0;
    const std::size_t spaceTone = 1 - markTone;
    const std::array<double, kCharacterBits> gains = state.noise.FollowGain(energies, band, levels);
    for (std::size_t k = 0; k < kCharacterBits; ++k) {
        const double amplitude = 1 / std::sqrt(gains[k]);
        energies[k][0] /= gains[k];
        energies[k][1] /= gains[k];
        band[k] /= gains[k];
        sums[k][0] *= amplitude;
        sums[k][1] *= amplitude;
    }
    // The stop bit after the character is at least as far down as the last bit.
    stop[0] /= std::sqrt(gains.back());
    stop[1] /= std::sqrt(gains.back());
    double strongest = 0;
    for (std::size_t k = 2; k < kCharacterBits; ++k) {
        strongest +=
            std::max(energies[k][0] / levels.noise(0), energies[k][1] / levels.noise(1)) / 5;
    }
    slot.power = static_cast<float>(strongest);
    const std::array<double, kCharacterBits> noiseFactors = state.noise.Factors(band, levels);
    const double noiseFactor =
        std::max(1.0, *std::min_element(noiseFactors.begin(), noiseFactors.end()));
    state.noise.Learn(band);
    const CharacterLlr llr = BitLlrs(energies, levels, markTone, noiseFactors, state.fade);
    // No character: the tones are gone (the strongest of each bit is as noise alone would
    // give), or the line idles in mark with no start bit.
    if (slot.power < kLeastCharacterPower * noiseFactor || llr.start > kIdleStartLlr) {
        slot.blank = true;
        return slot;
    }
    levels.Learn(energies[0], markTone);
    levels.Learn(energies[1], spaceTone);
    for (std::size_t d = 0; d < 5; ++d) {
        levels.Learn(energies[d + 2], llr.data[d] > 0 ? markTone : spaceTone);
    }
    // The runs of a tone weigh its level far more than single bits: a guessed level (each
    // tone's the same, however different they are) would make them say too much. And what
    // the stronger tone leaks into the next bit runs on in phase with it: with the timing told
    // the tones' balance it is some 30 dB down, but where one tone is more than 20 dB below
    // the other (beyond the balance the timing takes) it is as loud as the weaker tone and
    // would pass for a longer run: there the bits are read one by one.
    const bool unevenTones = std::min(levels.signal(0), levels.signal(1)) <
                             kLeastWeakerTone * std::max(levels.signal(0), levels.signal(1));
    // Runs weigh the level of a whole run at once: in a fade, which moves within a character,
    // they would be weighed at a level that is not theirs. They are read only where the
    // signal is at its learnt level.
    const bool fading = llr.fade[kLearntFade] < kLeastSteadyLevel;
    if (guessed || unevenTones || fading) {
        SetCodeLikelihoods(llr.data, slot);
    } else {
        SetCodeLikelihoods(
            CodeLikelihoods(sums, stop, levels, markTone, noiseFactors, llr, state.phase), slot);
    }
    levels.Settle();
    if (!guessed && !unevenTones && !fading && slot.confidence > kLearnPhaseConfidence) {
        state.phase.Learn(sums, slot.code, markTone, llr.burst, levels);
    }
    return slot;
}

}  // namespace skellan::modem
