#pragma once

#include <string>
#include <string_view>

namespace skellan {

// Looks at the lines of a log that gave no complete line for telemetry that is there
// but cannot be read: after a prefix the decoder does not know, or received in letters
// shift, where "-" reads "A" and the digits 1 to 0 read "Q" to "P".
class MissedTelemetry {
  public:
    void Line(std::string_view line);
    // One short sentence for the user, or empty when nothing was seen.
    std::string Explanation() const;

  private:
    bool unknownPrefix_ = false;
    bool lettersShift_ = false;
};

}  // namespace skellan
