#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "character_clock.h"
#include "skellan/modem/decoded_text.h"

namespace skellan::modem {

// Turns characters into lines and decides each telemetry line as a whole. A telemetry line
// is sixty figures "-" row group value ... and CR LF whatever shift codes noise made of it,
// so where its hyphens and ids fit, each reading digit is the likeliest of the ten digit
// codes. A line is let through only when every digit is clear by a wide margin; otherwise
// it is withheld. Chatter lines come out once they can no longer be part of a telemetry
// line, up to ten seconds later.
class LineDecider {
  public:
    // Characters start at tone samples counted at `toneSampleRate` from the first sample.
    explicit LineDecider(double toneSampleRate) : toneSampleRate_(toneSampleRate) {}

    void Add(const CharacterSlot& slot);
    void Finish();
    // Characters not yet part of a line that came out, oldest first; one may be replaced by a
    // better reading of the same time.
    std::deque<CharacterSlot>& pending() { return slots_; }

    std::vector<DecodedLine>& lines() { return lines_; }
    std::vector<DecodedCharacter>& characters() { return characters_; }
    std::int64_t telemetryLines() const { return telemetryLines_; }
    std::int64_t withheldLines() const { return withheldLines_; }

  private:
    bool TryTelemetry(std::size_t bodyStart, bool withLineEnd);
    void EmitText(std::size_t count);
    void EmitTextLines(std::size_t keep);
    void AddTextLine(std::string text, double endSeconds);
    double EndSeconds(std::size_t lastSlot) const;

    double toneSampleRate_;
    std::deque<CharacterSlot> slots_;  // not yet part of a line that came out
    bool figures_ = false;             // shift in force before slots_
    bool liveFigures_ = false;         // shift in force after the last character
    std::vector<DecodedLine> lines_;
    std::vector<DecodedCharacter> characters_;
    std::int64_t telemetryLines_ = 0;
    std::int64_t withheldLines_ = 0;
};

}  // namespace skellan::modem
