#pragma once

#include <optional>
#include <string>

#include "skellan/files/file_error.h"
#include "skellan/telemetry/channel_table.h"

namespace skellan {

// Every stored sample of every channel as CSV (RFC 4180, UTF-8, a header row, CR LF):
// channel index, name without its padding, unit, sample number from 1, the raw reading,
// the value at full precision (the shortest text that reads back as the same double),
// the UTC time of reception where the log gave it, and the log it came from.
std::string SamplesAsCsv(const Module1& module);

// Writes SamplesAsCsv to `path`, replacing an earlier file atomically.
std::optional<FileError> ExportCsv(const Module1& module, const std::string& path);

}  // namespace skellan
