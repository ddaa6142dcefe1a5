#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan::archive {

class Database;

// What a pass holds, summed up so that summaries merge: a plot of years reads these, not
// the lines, and a new line changes only its own pass.
struct PassSummary {
    struct Channel {
        std::int64_t count = 0;
        double min = 0, max = 0, sum = 0;
        UtcSeconds first = 0, last = 0;
    };
    UtcSeconds start = kNoTime, end = kNoTime;
    std::int64_t lines = 0, samples = 0;
    bool approximate = false;
    std::map<std::string, std::int64_t> sources;  // path, lines
    std::array<Channel, kChannelCount> channels{};

    // The line's groups with the values the decoder gave them.
    void AddLine(UtcSeconds time, bool approximate, const DecodedLine& line,
                 const std::string& source);
    void Merge(const PassSummary& other);
    // Paths, the one with the most lines first, one a line; and back.
    std::string SourcesText() const;
    void ReadSources(std::string_view text);
    std::string ChannelsBytes() const;
    void ReadChannels(std::string_view bytes);
};

// The passes that the lines of one import make, to be merged into the archive's. Lines
// with times of their own make passes by time alone; lines whose times are guessed make
// passes only with the lines of the same chain (`group`, the source that began it), as
// guesses of two logs say nothing of each other.
class PassCollector {
  public:
    void Add(std::int64_t group, UtcSeconds time, bool approximate, const DecodedLine& line,
             const std::string& source);
    // Merges them into the passes of `station`, with the passes they touch.
    void Store(Database& database, std::int64_t station);
    bool empty() const { return runs_.empty(); }

  private:
    // By group, then by start.
    std::map<std::int64_t, std::map<UtcSeconds, PassSummary>> runs_;
};

}  // namespace skellan::archive
