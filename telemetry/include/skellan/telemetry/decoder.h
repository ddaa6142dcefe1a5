#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "skellan/files/file_error.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/display_sink.h"
#include "skellan/telemetry/log_reader.h"

namespace skellan {

// Decodes the log at module.CurrentLogPath into the channel table, then shows every
// channel's first sample, selects channel 6 and charts it. Only a regular file is a log.
// A log that cannot be opened or read to its end is returned as an error and changes
// nothing: not the table, not the display.
std::optional<FileError> DecodeLog(Module1& module, DisplaySink& display);

// The same for a log that is already open, such as one in memory; module.CurrentLogPath
// only names it. `bufferSize` is for tests that make lines cross buffer boundaries.
std::optional<FileError> DecodeLogFrom(ByteSource& log, Module1& module, DisplaySink& display,
                                       std::size_t bufferSize = LogReader::kChunkSize);

// What the status line says after a decode with at least one complete line.
std::string StatusText(const std::string& logPath, std::int64_t completeLines,
                       std::int64_t samplesNotStored);

}  // namespace skellan
