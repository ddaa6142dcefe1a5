#pragma once

// The read loop that decoding a log and following one share.

#include <cstdint>
#include <optional>
#include <string>

#include "skellan/files/byte_source.h"
#include "skellan/telemetry/decoder.h"

namespace skellan {

struct LinesDecoded {
    std::optional<FileError> error;
    std::uint64_t through = 0;  // bytes of the source up to the end of the last line taken
    char lastEnd = '\0';        // what ended that line
    std::uint64_t bytesRead = 0;
};

// Decodes every line of `source` into `decoder` and keeps the last one in `currentLine`,
// "Ø" replaced. With `endedLinesOnly`, a last line still waiting for its end is left for
// later: it is neither decoded nor counted in `through`.
LinesDecoded DecodeLines(ByteSource& source, LineDecoder& decoder, std::string& currentLine,
                         std::size_t bufferSize, bool atStartOfLog, bool endedLinesOnly);

}  // namespace skellan
