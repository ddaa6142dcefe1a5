#pragma once

#include <array>
#include <cstddef>

#include "tone_levels.h"

namespace skellan::modem {

// The bits of one character: the end of the stop bits before it (mark), its start bit
// (space) and five data bits.
inline constexpr int kCharacterBits = 7;
using CharacterEnergies = std::array<BitEnergies, kCharacterBits>;

// Log-likelihood ratios, mark over space, of a character's start bit and data bits. Each
// tone in noise of its learnt power (Rician against Rayleigh), at an amplitude that may be
// far from the learnt level: a fade or an AGC takes the signal down by tens of decibels
// within a character. The level of the character is weighed over a range of fades by how
// well each explains the character's other bits, the known stop and start bits among them,
// and each bit is judged at those levels, so a tone well below its learnt level still
// speaks for itself. A bit where both tones are louder than the signal could be (a click,
// a crash) says nothing.
struct CharacterLlr {
    double start = 0;
    std::array<double, 5> data{};
    // What the character's bits and the characters before say of its fade (weights over
    // FadeLevel), and which bits both tones burst in (they say nothing).
    std::array<double, 9> fade{};
    std::array<bool, kCharacterBits> burst{};
};

// The signal's power against its learnt level at each step of the fade belief.
double FadeLevel(std::size_t j);

// What is believed of the signal's fade (its power against the learnt level) from the
// characters before: the fade changes little from one character to the next, so where they
// agree, a character's own bits need not tell it again.
class FadeBelief {
  public:
    static constexpr std::size_t kLevels = 9;
    FadeBelief();
    const std::array<double, kLevels>& weights() const { return weights_; }
    // The belief before the next character (a fade can come or go at any time), and after it.
    std::array<double, kLevels> Prior() const;
    void Set(const std::array<double, kLevels>& weights) { weights_ = weights; }

  private:
    std::array<double, kLevels> weights_;
};
// `noiseFactors` say how much noisier (or quieter) than learnt each bit's time is. `fade`
// is what the characters before said of the fade, and learns this one.
CharacterLlr BitLlrs(const CharacterEnergies& bits, const ToneLevels& levels, std::size_t markTone,
                     const std::array<double, kCharacterBits>& noiseFactors, FadeBelief& fade);

}  // namespace skellan::modem
