#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace skellan::modem {

// Takes steady carriers out of the band mixed down to the pair's middle, before the tones'
// filters see it: a carrier far louder than the signal a few tens of hertz from a tone leaks
// into that tone's filter as loud as the signal, and swings the band's power from bit to bit.
// A carrier newly seen is first heard for a second, which tells its frequency to a few
// hundredths of a hertz (the tone finder's spectrum puts it within a couple of hertz) and its
// amplitude and phase; from then on it is subtracted as learnt, its amplitude and phase
// learnt on over about half a second (a notch half a hertz wide) and its frequency followed
// from how that phase turns.
class CarrierCanceller {
  public:
    // `inputRate` the rate of the audio mixed down, one output sample every `factor` inputs.
    CarrierCanceller(double inputRate, int factor);

    // The steady carriers seen now (Hz in the audio). Those already followed carry on, new ones
    // are learnt from nothing, and one no longer seen is let go after a few seconds. Only those
    // the tones' filters can see are followed, and none within 12 Hz of a tone of the pair
    // centred on `centre`: there a line cannot be told from the tone's own (a steady mark
    // before the keying starts).
    void Follow(std::span<const double> carriersHz, double centre, double shift);

    // The band mixed down at input sample `index`, `mixerPhase` the mixer's phase there (rad),
    // with the carriers taken out. The carrier's phase is counted from the sample number, so
    // the band may be heard again from an earlier sample.
    std::complex<float> Cancel(std::complex<float> mixed, double mixerPhase, std::int64_t index);

    // The band is heard again from another sample, its filter filling for the next `settling`
    // outputs: what they hold of a carrier is not yet all of it, and is not learnt from.
    void Restart(std::int64_t settling) { settling_ = settling; }

  private:
    struct Carrier {
        double hz = 0;
        std::int64_t anchor = 0;  // input sample at which the phase is `anchorPhase`
        double anchorPhase = 0;   // turns
        std::complex<double> amplitude{};
        std::complex<double> checked{};  // the amplitude at the last look at its turning
        int sinceCheck = 0;
        int unseen = 0;  // Follow calls since it was last in the list
        // Until its frequency is known: the band heard, the mixer taken back out, and where.
        std::vector<std::complex<double>> heard;
        std::vector<std::int64_t> heardAt;
        bool known = false;
    };
    double Phase(const Carrier& c, std::int64_t index) const;
    void Retune(Carrier& c, double hz, std::int64_t index);
    void Acquire(Carrier& c) const;

    double inputRate_;
    double outputRate_;
    std::int64_t settling_ = 0;
    std::vector<Carrier> carriers_;
    std::vector<std::complex<double>> references_;  // scratch, one per carrier
};

}  // namespace skellan::modem
