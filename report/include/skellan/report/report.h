#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "skellan/files/byte_source.h"
#include "skellan/files/file_error.h"
#include "skellan/files/output_file.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/log_reader.h"

namespace skellan {

// The report lies in the log's own folder. Its name is the log's file name up to and
// including the name's first "." (a leading "." of a hidden file does not count),
// followed by "tlm"; a name without "." gets ".tlm" appended.
// "/home/ham/logs/pass.2024.txt" gives "/home/ham/logs/pass.tlm".
std::string ReportPathFor(const std::string& logPath);

struct SaveResult {
    enum class Status { Written, NothingToSave, Failed, Cancelled };
    Status status = Status::NothingToSave;
    std::string reportPath;          // where it was written, or was to be
    std::optional<FileError> error;  // set when Failed
    // Set when the report is not at its own name: "wrote pass-2.tlm: pass.tlm is the
    // report of another log".
    std::string note;
};

inline constexpr const char* kLogChanged = "the log changed since it was opened; open it again";

// Writes the report of module.CurrentLogPath: its complete lines, read again from disk,
// and the first sample of every channel. Nothing is written when no log is open. A log
// that changed since it was decoded is refused, for its lines would no longer be those
// the samples came from. Only an earlier report of the same log is replaced, atomically:
// on any failure it stays as it was and no temporary file is left behind. Any other file
// of the report's name is kept, and the report goes to the next free name ("pass-2.tlm")
// or where `ask` says. A report that would replace the log itself is refused.
SaveResult SaveReport(Module1& module, const AskAboutTakenName& ask = {});

// The report's bytes for the log in `log`, handed to `write` in order; `write` returns
// false when it could not take them, which ends the work. Returns the error of reading
// the log, if any.
std::optional<FileError> WriteReport(ByteSource& log, Module1& module,
                                     const std::function<bool(std::string_view)>& write,
                                     std::size_t bufferSize = LogReader::kChunkSize);

}  // namespace skellan
