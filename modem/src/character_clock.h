#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "skellan/modem/baudot.h"
#include "tone_demodulator.h"

namespace skellan::modem {

// One character's time on the air: how likely each code is (natural log, up to a common
// constant), from the soft value of each data bit.
struct CharacterSlot {
    std::int64_t start = 0;  // output sample where its start bit began
    std::array<float, kBaudotCodes> logLikelihood{};
    int code = 0;          // the blank code where no character was sent
    float confidence = 0;  // posterior of the likeliest code
    float power = 0;       // strongest tone over noise, mean of the data bits
    bool blank = false;    // no character was sent: every code is as likely
};

// Finds where characters start at one rate, and reads each character when its last data
// bit is in. The beacon sends characters back to back, 7.5 bits each, so the stop and start
// bits recur at one phase of the character period: their pattern, averaged over seconds,
// gives that phase and the polarity even where single bits are lost in noise.
class CharacterClock {
  public:
    CharacterClock(double sampleRate, double baud, int bitLength);

    // Forgets where the next character starts (not the averaged pattern).
    void Restart();
    // Takes the tone sample number `index`; returns a character when one is complete and
    // reading is asked for.
    std::optional<CharacterSlot> Process(std::int64_t index, const ToneSample& sample, bool read);

    double baud() const { return baud_; }
    double quality() const { return quality_; }  // 0..1, how well the pattern fits
    bool markAbove() const { return markAbove_; }

    // Reads the character starting at `start` again from other tone samples (the same
    // signal tuned elsewhere), given as samples[index - first].
    CharacterSlot ReadAgain(std::int64_t start, const std::vector<ToneSample>& samples,
                            std::int64_t first) const;

  private:
    void Evaluate();
    // Each tone's filter output, lower and upper: squared magnitude when that tone is sent
    // (on) and when it is not (off), learnt from the stop and start bits, which are known,
    // and the data bits as read; a receiver's passband that favours one tone, or noise that
    // is not flat, is allowed for.
    struct ToneLevels {
        std::array<double, 2> on{};
        std::array<double, 2> off{};
        std::array<int, 2> onCount{};
        std::array<int, 2> offCount{};
        std::array<double, 2> signal{};  // on less off
        std::array<double, 2> noise{};   // off
        int characters = 0;
    };

    template <typename Lookup>
    CharacterSlot Read(double start, const Lookup& at, ToneLevels& levels) const;
    const ToneSample& At(std::int64_t index) const;

    double baud_;
    double bitLength_;  // output samples, exact
    int window_;        // the tone filters' length
    double period_;     // 7.5 bits
    std::vector<ToneSample> history_;
    std::vector<double> pattern_;   // averaged tone difference by phase of the period
    std::vector<double> template_;  // what the stop and start bits alone would give, centred
    double patternWeight_;
    double noiseWeight_;

    double noise_ = 0;  // power of the midpoint filter
    std::int64_t noiseSamples_ = 0;
    ToneLevels levels_;
    std::int64_t sinceEvaluation_ = 0;
    double phase_ = 0;  // where in the period a start bit begins
    double quality_ = 0;
    bool markAbove_ = true;
    bool evaluated_ = false;
    int challenges_ = 0;          // looks in a row where a peak elsewhere was clearly higher
    std::optional<double> next_;  // start of the next character to read
};

}  // namespace skellan::modem
