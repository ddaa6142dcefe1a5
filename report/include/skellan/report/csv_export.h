#pragma once

#include <string>
#include <variant>

#include "skellan/files/file_error.h"
#include "skellan/files/output_file.h"
#include "skellan/telemetry/channel_table.h"

namespace skellan {

// Every stored sample of every channel as CSV (RFC 4180, UTF-8, a header row, CR LF):
// channel index, name without its padding, unit, sample number from 1, the raw reading,
// the value at full precision (the shortest text that reads back as the same double),
// the UTC time of reception where the log gave it, and the log it came from.
std::string SamplesAsCsv(const Module1& module);

// A table of samples is known by its exact header row; any such table may be replaced.
OutputKind CsvOutput();

// Writes SamplesAsCsv to `path`, replacing an earlier table of samples atomically. Any
// other file of that name is kept and the table goes to the next free name
// ("samples-2.csv"), or where `ask` says. Returns where it went.
std::variant<OutputPlace, FileError> ExportCsv(const Module1& module, const std::string& path,
                                               const AskAboutTakenName& ask = {});

}  // namespace skellan
