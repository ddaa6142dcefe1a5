#pragma once

#include <cstddef>
#include <string_view>

#include "skellan/telemetry/channel_table.h"

namespace skellan {

// The prefix that a teletype program's receive log puts before every line it received:
//   "RX (2026-12-12 22:15Z): "
//   "RX 435100000 : RTTY (2026-12-12 22:15Z): "
// The telemetry starts after it, and the line carries the time of its reception.
struct ReceivePrefix {
    std::size_t length = 0;  // 0: the line has no such prefix
    UtcSeconds time = kNoTime;
};

// Only these two forms are recognised, with a valid date and time; any other line has
// no prefix and is read from its first column as always.
ReceivePrefix ParseReceivePrefix(std::string_view line);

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
