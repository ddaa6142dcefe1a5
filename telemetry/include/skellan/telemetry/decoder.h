#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/display_sink.h"
#include "skellan/telemetry/file_error.h"

namespace skellan {

// Decodes the log at module.CurrentLogPath into the channel table, then shows every
// channel's first sample, selects channel 6 and charts it. A log that cannot be opened
// or read is returned as an error and changes nothing on the display.
std::optional<FileError> DecodeLog(Module1& module, DisplaySink& display);

// What the status line says after a decode with at least one complete line.
std::string StatusText(const std::string& logPath, std::int64_t completeLines,
                       std::int64_t samplesNotStored);

}  // namespace skellan
