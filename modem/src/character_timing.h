#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <deque>
#include <vector>

#include "tone_demodulator.h"

namespace skellan::modem {

// Where characters start, at what rate, and which tone is mark. The beacon sends characters
// back to back, 7.5 bits each, so its stop and start bits recur once a character period:
// the tone difference folded at the right period, over seconds, shows them even where single
// bits are lost in noise, and folded at a wrong one it smears. Every rate from 41.5 to 55.5
// baud is tried, finely enough that the fold stays sharp, and the best one is followed as it
// wanders. Other keyers send one or two stop bits: where the bit edges in the fold say so,
// the characters are taken as 7 or 8 bits long.
class CharacterTiming {
  public:
    explicit CharacterTiming(double sampleRate);

    // Takes tone sample number `index`.
    void Take(std::int64_t index, const ToneProducts& products);
    // Forgets the fold (the signal is another one now).
    void Clear();
    // The upper tone's amplitude against the lower's, as the tones' levels have learnt it: a
    // passband that leaves one tone far down would otherwise put the edges where the weak
    // tone fills most of the window, early after the strong tone and late before it.
    void SetToneBalance(double upperOverLower);

    bool known() const { return known_; }
    double baud() const { return sampleRate_ / bitLength_; }
    double bitLength() const { return bitLength_; }  // tone samples
    double stopBits() const;
    double period() const { return (6 + stopBits()) * bitLength_; }
    bool markAbove() const { return markAbove_; }
    double quality() const { return quality_; }  // 0..1, how well the fold fits the pattern
    // The start of a character nearest to `near`, as the fold puts it.
    double StartNear(double near) const;

  private:
    struct Fit {
        double score = 0;  // signed: positive when mark is the upper tone
        double phase = 0;  // bins
        double quality = 0;
    };
    // The start and stop bits of a character of 64 bins, with `stopBits` after it.
    struct Shape {
        double bit = 0;       // bins
        double stopFrom = 0;  // bins
        double mean = 0;      // taken off, so that a fold's offset scores nothing
        double energy = 0;
    };
    using Fold = std::array<double, 65>;  // the fold's running integral over its 64 bins
    void Evaluate(std::int64_t index);
    Fold FoldAt(double period) const;
    // `followed`: the phase near the followed one and the polarity kept; `stop`: of the stop
    // lengths tried.
    Fit FitAt(double period, bool followed, std::size_t stop) const;
    std::array<double, 64> TransitionsAt(double period) const;
    void FollowStopLength(double period);
    double FollowSlope(double middle, double period);
    double ForgetSlope();

    double sampleRate_;
    int window_;                               // tone samples summed for the difference
    int decimation_;                           // tone samples per kept difference
    std::vector<std::complex<float>> recent_;  // the last window_ products of each tone
    std::complex<double> lowerSum_, upperSum_;
    double balance_ = 1;              // the upper tone's amplitude over the lower's
    std::vector<float> difference_;   // ring of kept differences
    std::int64_t kept_ = 0;           // differences kept so far
    std::int64_t lastKept_ = -1;      // tone sample of the newest
    std::int64_t lastIndex_ = -1;     // newest tone sample taken
    std::vector<double> candidates_;  // periods, in kept differences
    std::array<Shape, 3> shapes_;
    std::int64_t sinceEvaluation_ = 0;

    bool known_ = false;
    double bitLength_;
    double phase_ = 0;  // tone samples: a start bit begins at phase_ + k * period()
    bool markAbove_ = true;
    std::size_t stop_ = 0;  // of the stop lengths tried
    std::size_t stopChallenger_ = 0;
    int stopChallenges_ = 0;  // looks in a row where the challenger's stop length fit best
    std::array<double, 3> riseAverage_{};  // each stop length's comb above the changes' mean
    int riseLooks_ = 0;
    struct SlopeLook {
        double middle;  // tone sample
        double period;  // tone samples
    };
    std::deque<SlopeLook> slopeLooks_;
    double quality_ = 0;
    int narrowFails_ = 0;  // narrow looks since the last look at every rate
    int challenges_ = 0;   // looks at every rate in a row where another rate was clearly better
    std::vector<Fit> fits_;
};

}  // namespace skellan::modem
