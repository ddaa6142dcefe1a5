#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bit_likelihood.h"
#include "character_slot.h"
#include "character_timing.h"
#include "code_likelihood.h"
#include "local_noise.h"
#include "tone_demodulator.h"
#include "tone_levels.h"

namespace skellan::modem {

// Reads each character when its last data bit is in: where it starts and how long its bits
// are come from the timing, each bit's tone energies from the tone samples, and the
// likelihood of each code from the bits' likelihoods at the learnt tone levels.
class CharacterReader {
  public:
    explicit CharacterReader(double sampleRate);

    // Forgets where the next character starts (not the timing or the levels).
    void Restart();
    // Takes tone sample number `index`; returns a character when one is complete.
    std::optional<CharacterSlot> Process(std::int64_t index, const ToneProducts& products);

    const CharacterTiming& timing() const { return timing_; }

    // Reads the character starting at `start` again from other tone samples (the same
    // signal tuned elsewhere), given as products[index - first].
    CharacterSlot ReadAgain(std::int64_t start, const std::vector<ToneProducts>& products,
                            std::int64_t first) const;

  private:
    struct State {
        ToneLevels levels;
        LocalNoise noise;
        FadeBelief fade;
        PhaseStep phase;
    };
    template <typename Lookup>
    CharacterSlot Read(double start, const Lookup& at, State& state) const;

    CharacterTiming timing_;
    State state_;                        // learnt from the characters read
    std::vector<ToneProducts> history_;  // a ring of the latest tone samples
    std::optional<double> next_;         // start of the next character to read
};

}  // namespace skellan::modem
