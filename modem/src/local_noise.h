#pragma once

#include <array>

#include "bit_likelihood.h"
#include "tone_levels.h"

namespace skellan::modem {

// How much noisier than usual each bit's time is: a static crash, a click or a burst of noise
// raises the noise for a moment far above what the levels learnt, and bits weighed against
// the usual noise would look certain. The whole band's energy over a bit, less the sent
// tone's, tells it: that is the noise a tone's filter gets over the bit, so what it has
// above its usual energy (the usual noise, a steady carrier) is noise added to each tone's
// filter. Neither a fade nor a passband that favours one tone moves it.
class LocalNoise {
  public:
    // For each bit, the factor by which its noise differs from the learnt noise: more where
    // a burst adds noise, less where an AGC turned everything down. `band` is the whole
    // band's energy over each bit less the sent tone's.
    std::array<double, kCharacterBits> Factors(const CharacterEnergies& bits,
                                               const std::array<double, kCharacterBits>& band,
                                               const ToneLevels& levels) const;
    // Learns the usual energy from a character's bits.
    void Learn(const std::array<double, kCharacterBits>& band);

  private:
    double usual_ = 0;  // per bit
    int count_ = 0;
};

}  // namespace skellan::modem
