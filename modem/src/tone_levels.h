#pragma once

#include <array>
#include <cstddef>

namespace skellan::modem {

// What a bit's matched filter gives at each tone (lower, upper): the squared magnitude.
using BitEnergies = std::array<double, 2>;

// Each tone's level when it is sent and its noise when it is not, learnt from bits whose
// tone is known (the stop and start bits) or was read. Kept per tone, so a passband that
// favours one tone, or noise that is not flat, is allowed for.
class ToneLevels {
  public:
    bool known() const { return characters_ > 0; }
    double signal(std::size_t tone) const { return signal_[tone]; }  // on less off
    double noise(std::size_t tone) const { return noise_[tone]; }
    // Before anything was learnt: a guess from one character's bits, the weakest of them
    // taken as noise.
    void Guess(const BitEnergies* bits, int count);
    // A bit with tone `sent` (0 lower, 1 upper).
    void Learn(const BitEnergies& bit, std::size_t sent);
    // A character's bits are learnt: signal and noise follow.
    void Settle();
    // Far louder at this tone than the signal and noise (times `noiseFactor`) could make it:
    // a burst of noise.
    bool Burst(const BitEnergies& bit, std::size_t tone, double noiseFactor = 1) const;

  private:
    double Loudest(std::size_t tone, double noiseFactor = 1) const;

    std::array<double, 2> on_{};
    std::array<double, 2> off_{};
    std::array<int, 2> onCount_{};
    std::array<int, 2> offCount_{};
    std::array<double, 2> signal_{};
    std::array<double, 2> noise_{1, 1};
    int characters_ = 0;
};

}  // namespace skellan::modem
