#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "skellan/telemetry/channel_table.h"

namespace skellan {

// The prefix that a teletype program's receive log puts before every line it received:
//   "RX (2026-12-12 22:15Z): "
//   "RX 435100000 : RTTY (2026-12-12 22:15Z): "
// The telemetry starts after it, and the line carries the time of its reception. The time
// may have seconds, "RX (2026-12-12 22:15:07Z): ", as Skellan's receiver writes it; where
// the receiver did not know when its recording started, it writes the time since then
// instead: "RX (+0:12:34): ".
struct ReceivePrefix {
    std::size_t length = 0;  // 0: the line has no such prefix
    UtcSeconds time = kNoTime;
    std::int64_t offset = -1;  // seconds since the recording's start, for the last form
};

// Only these forms are recognised, with a valid date and time; any other line has no
// prefix and is read from its first column as always.
ReceivePrefix ParseReceivePrefix(std::string_view line);

// The prefix of a line that ended `seconds` after `start` (kNoTime: not known) on the air.
std::string FormatReceivePrefix(UtcSeconds start, double seconds);

// The line after its prefix, if it has one, and the time the prefix gives.
inline std::string_view AfterReceivePrefix(std::string_view line, UtcSeconds& time) {
    if (line.empty() || line[0] != 'R') {  // the usual line, at no cost
        time = kNoTime;
        return line;
    }
    const ReceivePrefix prefix = ParseReceivePrefix(line);
    time = prefix.time;
    return line.substr(prefix.length);
}

// The longest prefix recognised, so that a long line's kept start always holds it.
inline constexpr std::size_t kLongestReceivePrefix = 64;

}  // namespace skellan
