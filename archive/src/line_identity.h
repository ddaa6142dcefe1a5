#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "sha256.h"
#include "skellan/telemetry/utc_time.h"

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
//
// A key is the first eight bytes of a SHA-256 digest, as a signed number; archives of the
// first version kept the same digests' first sixteen bytes in hexadecimal.
class LineIdentity {
  public:
    std::int64_t Key(std::string_view text, UtcSeconds time);
    // How many untimed lines the chain has had so far: the place of the last one, from 1.
    std::int64_t chainLength() const { return chainLength_; }
    // Where the chain stands, to go on with it later: "LENGTH:DIGEST". False for a text
    // that is not one.
    std::string State() const;
    bool Restore(std::string_view state);

  private:
    Digest chain_{};
    std::int64_t chainLength_ = 0;
    UtcSeconds lastTime_ = kNoTime;
    std::map<std::string, int, std::less<>> seenThisTime_;
    std::string buffer_;
};

// The key of a first-version archive's line, from its hexadecimal.
std::int64_t KeyFromHex(std::string_view hex);

}  // namespace skellan::archive
