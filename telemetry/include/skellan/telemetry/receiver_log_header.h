#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "skellan/telemetry/channel_table.h"

namespace skellan {

// The first line of every text that Skellan's own receiver writes, a recording's decoded
// text or a listening log:
//   Skellan receiver 1.2 | recording pass.wav | start 2026-12-12 22:15:00Z
//   Skellan receiver 1.2 | listening Built-in Audio Analog Stereo | start unknown
// It tells that the file is Skellan's own and what it was received from. It starts with a
// letter, so it is never a complete telemetry line.
struct ReceiverLogHeader {
    enum class Source { Recording, Listening };

    std::string version;  // of the Skellan that wrote it
    Source kind = Source::Recording;
    std::string source;  // the recording's file name, without its folder, or the input's name
    UtcSeconds start = kNoTime;  // kNoTime: unknown
};

// The header of this version of Skellan, without a line end. A line end in `source` is
// written as a blank, so that the header stays one line.
std::string FormatReceiverLogHeader(ReceiverLogHeader::Source kind, std::string_view source,
                                    UtcSeconds start);

// The header that `line` (without its line end) is, if it is one.
std::optional<ReceiverLogHeader> ParseReceiverLogHeader(std::string_view line);

}  // namespace skellan
