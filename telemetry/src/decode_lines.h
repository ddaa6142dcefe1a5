#pragma once

// The read loop that decoding a log and following one share.

#include <cstdint>
#include <optional>
#include <string>

#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/log_reader.h"

namespace skellan {

struct LinesDecoded {
    std::optional<FileError> error;
    std::uint64_t through = 0;  // bytes of the source up to the end of the last line taken;
                                // 0 when no line was
    char lastEnd = '\0';        // what ended that line
    std::uint64_t bytesRead = 0;
};

// Decodes every line that `reader` gives into `decoder` and keeps the last one in
// `currentLine`, "Ø" replaced. A reader of a growing log leaves a last line that waits for
// its end for a later call.
LinesDecoded DecodeLines(LogReader& reader, LineDecoder& decoder, std::string& currentLine,
                         bool atStartOfLog);

}  // namespace skellan
