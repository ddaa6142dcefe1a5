#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "skellan/files/byte_source.h"
#include "skellan/telemetry/display_sink.h"

namespace skellan {

inline constexpr int kChannelCount = 34;
inline constexpr int kMaxSamples = 300;
inline constexpr int kNameWidth = 19;

// Reception time: whole seconds since 1970-01-01 00:00 UTC.
using UtcSeconds = std::int64_t;
inline constexpr UtcSeconds kNoTime = INT64_MIN;

// Where a sample came from, kept beside it for the chart's readout and the export.
struct SampleOrigin {
    double raw = 0.0;           // the reading before conversion
    UtcSeconds time = kNoTime;  // when its line was received, where the log says
    int log = -1;               // index into Module1::DecodedLogs
};

struct ChannelRecord {
    std::string Name;  // always kNameWidth characters once initialised, blanks included
    std::string Unit;
    std::int16_t Count = 0;
    std::array<double, kMaxSamples> Values{};         // Values[k - 1] is the k-th sample
    std::array<SampleOrigin, kMaxSamples> Origins{};  // Origins[k - 1] belongs to Values[k - 1]

    // The k-th sample, k counted from 1 as the rest of the program does.
    double Sample(int k) const { return Values[static_cast<std::size_t>(k - 1)]; }
    const SampleOrigin& Origin(int k) const { return Origins[static_cast<std::size_t>(k - 1)]; }
};

// Everything the program keeps while it runs. One object is created at start and
// handed to the windows; tests make a fresh one each.
struct Module1 {
    std::array<ChannelRecord, kChannelCount> Channels{};
    std::string CurrentLogPath;
    std::string CurrentLine;
    // Not limited to 16 bits: a long log must still be counted right.
    std::int64_t CompleteLineCount = 0;
    // Lines of the current log that were not complete but gave some of their samples: in a
    // text of Skellan's own receiver, the sure groups of a line withheld as unsure.
    std::int64_t PartialLineCount = 0;
    // The log as it was when it was decoded, so that Save can tell whether it changed.
    std::optional<FileStamp> CurrentLogStamp;
    // A log being followed grows: Save then reports the part that was decoded, as long as
    // the file is still the same one and no shorter.
    bool CurrentLogGrows = false;
    // Every log decoded in this run, in order, for the origin of each sample.
    std::vector<std::string> DecodedLogs;
};

// Fills names and units, writes them into the labels and empties the value boxes of
// channels 0 to 3. Samples are left alone.
void InitChannels(Module1& module, DisplaySink& display);

// Appends a sample. A full channel keeps its first kMaxSamples samples: the call then
// stores nothing and returns false.
bool AddSample(Module1& module, int channel, double value, const SampleOrigin& origin = {});

}  // namespace skellan
