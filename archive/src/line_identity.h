#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "skellan/telemetry/decoder.h"

namespace skellan::archive {

// What tells a line apart from every other line of the same station, by content alone, so
// that a log opened again, a longer copy of it or a log that grows brings no line twice.
//
// A line with a time of reception is known by that time and its text (and, for the rare
// line that repeats within its second or minute, by how often it came before in the same
// source). A line without a time is known by its place in the chain of the source's
// untimed telemetry lines: its key is a hash of its text and the key of the line before,
// so the same line in another pass, after other lines, is another line, while a copy that
// starts the same way has the same keys as far as it agrees.
class LineIdentity {
  public:
    std::string Key(const DecodedLine& line);

  private:
    std::array<std::uint8_t, 32> chain_{};
    UtcSeconds lastTime_ = kNoTime;
    std::map<std::string, int> seenThisTime_;
};

}  // namespace skellan::archive
