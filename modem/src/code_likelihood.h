#pragma once

#include <array>
#include <complex>
#include <cstddef>

#include "bit_likelihood.h"
#include "skellan/modem/baudot.h"
#include "tone_levels.h"

namespace skellan::modem {

// Each tone's matched filter over each bit of a character (the end of the stop bits before,
// the start bit, five data bits), as complex sums.
using BitSums = std::array<std::complex<double>, 2>;
using CharacterSums = std::array<BitSums, kCharacterBits>;

// How far each tone's phase turns from one bit to the next: a tone a few hertz from where the
// filter expects it turns steadily. Learnt from neighbouring bits of the same tone.
class PhaseStep {
  public:
    double turn(std::size_t tone) const { return std::arg(sum_[tone]); }
    // How steadily the phase runs on from bit to bit, 0 to 1: near 1 for one keyed oscillator
    // a little off, near 0 where the phase is new at every bit.
    double steadiness(std::size_t tone) const {
        return pairs_[tone] > 0 ? std::abs(sum_[tone]) / pairs_[tone] : 0;
    }
    // How far a tone's phase moves on, beyond its steady turn, while the other tone is sent
    // for a bit. One keyed oscillator whose frequency switches moves each tone's phase by the
    // same step every bit of the other (the shift times the bit's length); two free-running
    // oscillators move it by nothing; a keyer whose edges jitter, at random. Either way the
    // upper tone's step is the lower's turned back, so both are learnt as one.
    double jump(std::size_t tone) const {
        const double lower = std::arg(jumpSum_);
        return tone == 0 ? lower : -lower;
    }
    // How steadily, 0 to 1 (0 until it has been seen often enough to tell).
    double jumpSteadiness() const {
        return jumps_ >= kLeastJumps ? std::abs(steadySum_) / jumps_ : 0;
    }
    // How far the keyer's step misses the step learnt, as a variance (rad^2), with what the
    // noise adds to each measurement of it taken away: edges keyed at a recorder's samples or
    // by a clock that jitters a little move it by a few tenths of a radian.
    double jumpSpread() const;
    // Learns from a character read as `code`.
    void Learn(const CharacterSums& sums, int code, std::size_t markTone,
               const std::array<bool, kCharacterBits>& burst, const ToneLevels& levels);

  private:
    static constexpr double kLeastJumps = 10;
    std::array<std::complex<double>, 2> sum_{};
    std::array<double, 2> pairs_{};
    std::complex<double> jumpSum_{};    // the lower tone's
    std::complex<double> steadySum_{};  // of how far a single bit's step missed
    double missSquares_ = 0;            // less what the noise adds to them
    double jumps_ = 0;                  // single bits seen
};

// The log-likelihood of each code (up to a common constant). While a tone is sent, its phase
// runs on from bit to bit: the keyer changes tones, not the phase of a tone that stays. So
// the bits of a run of one tone are one long filter, whose sum stands out of the noise more
// than its bits one by one (where the code has short runs, they tell it apart from codes with
// long ones). The phase may be broken all the same (a tone that jumped, a turn wrongly
// learnt), so each code is weighed as runs or, with a chance that is small where the phase
// was seen to run on steadily and large where not, as separate bits; and at
// each fade of `llr.fade`, at each run's own (a fade or an AGC may move within a character).
// Where the phase was seen to move on steadily through the other tone's bits as well, each
// tone's runs are one filter over the whole character (its phase let wander from run to run
// by the spread of the step), with a small chance that they are not;
// a bit where both tones burst says nothing. `stop` is each tone's filter over the first stop
// bit after the character, which is mark: a last data bit of mark runs on into it.
std::array<double, kBaudotCodes> CodeLikelihoods(
    const CharacterSums& sums, const BitSums& stop, const ToneLevels& levels, std::size_t markTone,
    const std::array<double, kCharacterBits>& noiseFactors, const CharacterLlr& llr,
    const PhaseStep& step);

}  // namespace skellan::modem
