#pragma once

#include <optional>
#include <string>

#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/file_error.h"

namespace skellan {

// The report lies in the log's own folder. Its name is the log's file name up to and
// including the name's first "." (a leading "." of a hidden file does not count),
// followed by "tlm"; a name without "." gets ".tlm" appended.
// "/home/ham/logs/pass.2024.txt" gives "/home/ham/logs/pass.tlm".
std::string ReportPathFor(const std::string& logPath);

struct SaveResult {
    enum class Status { Written, NothingToSave, Failed };
    Status status = Status::NothingToSave;
    std::string reportPath;
    std::optional<FileError> error;  // set when Failed
};

// Writes the report of module.CurrentLogPath: its complete lines, read again from disk,
// and the first sample of every channel. Nothing is written when no log is open. The
// report is replaced atomically: on any failure an earlier report stays as it was and no
// temporary file is left behind. A report that would replace the log itself is refused.
SaveResult SaveReport(Module1& module);

}  // namespace skellan
