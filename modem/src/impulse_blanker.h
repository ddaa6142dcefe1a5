#pragma once

#include <span>
#include <vector>

namespace skellan::modem {

// Silences clicks before any filter spreads them. A click is a few samples far above
// everything around it; to a tone's filter it adds little energy, but over the bit it falls
// in, the whole band's energy leaps and the bit is weighed as if buried in noise. A sample
// more than kBlankAbove times the running level (an RMS over about 20 ms) is loud: tones and
// Gaussian noise never get there (a sine reaches 1.4 times its RMS, noise six times its RMS
// once in a few hundred million samples). Loud samples within 3 ms of each other, and none
// in the 5 ms after, are a click: they and the millisecond after are set to zero. Loud
// samples over longer are a burst of noise, a static crash, and go through whole, so that
// the bits it covers are weighed as the noisy bits they are (with its loudest part cut, its
// tail would pass for ordinary noise); a burst ends 20 ms after its last loud sample.
// Samples are held back while that is undecided, so the output may lag the input by up to
// 8 ms; nothing else is changed or reordered.
class ImpulseBlanker {
  public:
    static constexpr double kBlankAbove = 6.0;

    explicit ImpulseBlanker(double sampleRate);

    // The samples that are decided, in order, clicks silenced.
    std::span<const float> Process(std::span<const float> samples);
    // At the end of the input: the samples still held back, as they are.
    std::span<const float> Flush();
    long long blanked() const { return blanked_; }

  private:
    double smoothing_;       // per sample
    long long warmUp_;       // samples heard before anything counts as an impulse
    long long quietEnds_;    // samples without an impulse that end an event
    long long ring_;         // samples silenced after a click's last loud one
    long long longest_;      // of a click, from its first loud sample to its last
    long long burstEnds_;    // samples without an impulse that end a burst
    double meanSquare_ = 0;  // of what was heard outside undecided events, at most the limit
    long long heard_ = 0;
    long long quiet_ = 0;       // samples since the last impulse
    long long lastLoud_ = 0;    // in `event_`
    bool burst_ = false;        // in an event too long for a click, let through
    std::vector<float> event_;  // held back until the event is decided
    std::vector<float> out_;
    long long blanked_ = 0;
};

}  // namespace skellan::modem
