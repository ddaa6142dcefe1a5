#pragma once

#include <cstdint>
#include <memory>
#include <span>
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

// Receives the beacon's teleprinter signal: 850 Hz shift, 45.45 or 50 baud, 1.5 stop bits,
// tones anywhere from 300 to 3500 Hz in either order, found and followed without settings.
// Samples go in as they come, in blocks of any size; lines come out as they are decided, a
// telemetry line within a character's time of its line end, chatter lines up to ten seconds
// later (their characters come out at once). Memory does not grow with the input. One
// thread at a time.
class RttyReceiver {
  public:
    explicit RttyReceiver(double sampleRate);
    ~RttyReceiver();
    RttyReceiver(const RttyReceiver&) = delete;
    RttyReceiver& operator=(const RttyReceiver&) = delete;

    // Mono samples, full scale about 1 (any scale works).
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

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace skellan::modem
