#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "skellan/modem/decoded_text.h"

namespace skellan::modem {

// What the receiver is tuned to, for a display that marks the tones.
struct ReceiverLock {
    bool locked = false;  // a tone pair stands out of the noise and characters are read
    double markHz = 0;
    double spaceHz = 0;
    double baud = 0;
    double quality = 0;  // 0..1, how clearly the characters' stop and start bits show
};

// The sample rates the receiver reads. The tones reach 3500 Hz and each spreads about a
// baud (50 Hz) either side as it is keyed; a recorder's anti-alias filter passes up to
// about 0.45 of its rate, so 3550 Hz needs 7.9 kHz: 8 kHz, the lowest rate in common use.
// Above the highest rate sound cards record at, the input filter would only grow longer.
inline constexpr double kLowestSampleRate = 8000;
inline constexpr double kHighestSampleRate = 384000;

// Why the receiver cannot read audio at this rate ("sample rate 727 Hz: Skellan reads
// recordings of 8 kHz or more"), or nothing when it can.
std::optional<std::string> SampleRateProblem(double sampleRate);

// A sample beyond this is no sound a recorder holds (full scale is 1; a million times that
// leaves room for any scale) but damage, clipped here so that no sum can overflow.
inline constexpr float kLoudestSample = 1e6f;

// Samples that were no audio: not a number or infinite (taken as silence) or beyond
// kLoudestSample (clipped). Sample numbers count from the first sample pushed.
struct InputDamage {
    std::int64_t samples = 0;
    std::int64_t first = -1;
    std::int64_t last = -1;
};

// Receives the beacon's teleprinter signal: 850 Hz shift, 45.45 or 50 baud, 1.5 stop bits,
// tones anywhere from 300 to 3500 Hz in either order, found and followed without settings.
// Samples go in as they come, in blocks of any size; lines come out as they are decided, a
// telemetry line within a character's time of its line end, chatter lines up to ten seconds
// later (their characters come out at once). Memory does not grow with the input. One
// thread at a time.
class RttyReceiver {
  public:
    // Throws std::invalid_argument, with the text of SampleRateProblem, for a rate it
    // cannot read.
    explicit RttyReceiver(double sampleRate);
    ~RttyReceiver();
    RttyReceiver(const RttyReceiver&) = delete;
    RttyReceiver& operator=(const RttyReceiver&) = delete;

    // Mono samples, full scale about 1 (any scale up to a million works). Damaged samples
    // cost no more than the characters they fall in.
    void Push(std::span<const float> samples);
    // The input has ended: decides what is still open.
    void Finish();

    std::vector<DecodedLine> TakeLines();
    // The characters since the last call; when nobody takes them, only the newest few
    // thousand are kept.
    std::vector<DecodedCharacter> TakeCharacters();

    ReceiverLock lock() const;
    std::int64_t telemetryLines() const;
    std::int64_t withheldLines() const;
    InputDamage damage() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace skellan::modem
