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
//
// It also follows a receiver's AGC: a burst (in the audio or only in what the receiver
// hears beside it) turns signal and noise down alike, by up to tens of decibels, and they
// come back over seconds. Weighed against the levels learnt before, the signal would look
// faded away and the noise far lower than believed; and levels that learnt the lower noise
// would believe it too low once the AGC let go. So each character is taken back up by the
// AGC's fall, and the levels keep learning as if it had not turned.
class LocalNoise {
  public:
    // The factor by which the AGC has each bit down (1 where it has not): the bit's
    // energies divided by it are as if it had not. `band` is the whole band's energy over
    // each bit less the sent tone's; `bits` each tone's, weighed against `levels`' noise.
    std::array<double, kCharacterBits> FollowGain(const CharacterEnergies& bits,
                                                  const std::array<double, kCharacterBits>& band,
                                                  const ToneLevels& levels);
    // For each bit, the factor by which its noise exceeds the learnt noise where a burst
    // adds noise (1 elsewhere); `band` taken back up by the gain.
    std::array<double, kCharacterBits> Factors(const std::array<double, kCharacterBits>& band,
                                               const ToneLevels& levels) const;
    // Learns the usual energy from a character's bits, unless the AGC has them down.
    void Learn(const std::array<double, kCharacterBits>& band);

  private:
    double usual_ = 0;  // per bit
    int count_ = 0;
    double quiet_ = 0;  // of each character's quietest bit: the band without the signal's trace
    int quietCount_ = 0;
    bool turnedDown_ = false;
    double gain_ = 1;
};

}  // namespace skellan::modem
