#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "skellan/modem/real_fft.h"

namespace skellan::modem {

// Finds the two tones of an 850 Hz shift in an averaged power spectrum and follows them as
// they drift, moving to another pair that has clearly taken over (the operator retuned).
class ToneFinder {
  public:
    ToneFinder(double sampleRate, double shift);
    ~ToneFinder();
    ToneFinder(const ToneFinder&) = delete;
    ToneFinder& operator=(const ToneFinder&) = delete;

    // Takes samples; returns true when the spectrum was looked at again.
    bool Process(std::span<const float> samples);

    bool found() const { return found_; }      // a pair has ever stood out of the noise
    bool present() const { return present_; }  // and does so now
    double centre() const { return centre_; }  // Hz, midway between the tones
    // The steady carriers set aside at the latest look (Hz): lines that are no keyed tone's.
    const std::vector<double>& carriers() const { return carriers_; }

  private:
    struct Pair {
        double lowerBin = 0;
        double score = 0;          // both tones' power above the noise beside them
        double weakerToNoise = 0;  // the weaker tone's power over the noise beside it
    };

    void Analyse();
    void MeasureLocalNoise();
    void SetAsideCarriers();
    double NoiseNear(double bin) const;  // per bin
    double PeakBin(int k) const;
    Pair BestPair(int firstBin, int lastBin) const;
    double ToneEnergy(double bin) const;
    std::pair<double, double> Centroid(double bin) const;
    double PairCentre(double lowerBin) const;

    int size_;
    int hop_;
    double binHz_;
    double shiftBins_;
    int halfWidth_;  // bins either side of a tone that its energy is summed over
    double smoothing_;
    int minBin_, maxBin_;  // range of the lower tone

    std::vector<float> window_;
    std::vector<float> input_;
    std::unique_ptr<RealFft> fft_;
    std::vector<double> average_;
    std::vector<double> square_;  // of each bin's power, averaged alike
    // average_ with each steady carrier replaced by what is beside it: a line a few bins
    // wide whose power stays put from frame to frame, as no keyed tone's does, and with no
    // steady partner the shift away (the pair's own lines have one).
    std::vector<double> keyed_;
    std::vector<double> prefix_;  // prefix sums of keyed_
    std::vector<double> beside_;  // scratch
    struct Line {
        int bin;
        double around;  // the median of the bins beside it
    };
    std::vector<Line> lines_;  // scratch: the steady lines of the latest look
    std::vector<double> carriers_;
    int lineReach_ = 1;          // bins either side of a line's middle that it fills
    int besideReach_ = 2;        // and the bins beside it, out to this far
    std::vector<double> power_;  // of the latest frame
    int segmentBins_ = 1;
    std::vector<double> segmentNoise_;  // the median bin of each segment of the spectrum
    std::vector<double> nearNoise_;     // per segment: the noise in the segments beside it
    int frames_ = 0;
    double averageTotal_ = 0;  // of average_

    bool found_ = false;
    bool present_ = false;
    double centre_ = 0;
    double toneToNoise_ = 0;
    int sightings_ = 0;  // looks in a row that the same pair was the best, before one is found
    double sightedBin_ = 0;
    int challengerHops_ = 0;
    double challengerBin_ = 0;
    double followedScore_ = 0;  // the followed pair's power, while nothing challenges it
    int looksSinceFound_ = 0;
    int firstPairDoubtLooks_ = 0;  // looks after it was found that the first pair is in doubt
};

}  // namespace skellan::modem
