#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "skellan/files/file_error.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/display_sink.h"
#include "skellan/telemetry/module_snapshot.h"

namespace skellan {

// Follows a log that a teletype program is still writing: decodes what is there, then
// each line appended to it as soon as its line end arrives. A log that shrinks or is
// replaced by another file starts over: its samples so far are dropped and the new
// content is decoded from its start, so that no sample is ever counted twice.
class LogFollower {
  public:
    // Follows module.CurrentLogPath, which the caller has set.
    LogFollower(Module1& module, DisplaySink& display);

    // Decodes the log as it is now, as opening it does, but leaves a last line that has
    // no line end yet for later. An error changes nothing.
    std::optional<FileError> Start();

    struct Progress {
        int newLines = 0;                // complete lines decoded by this call
        bool startedOver = false;        // the log shrank or was replaced
        std::optional<FileError> error;  // the log could not be read this time
    };
    // Reads what was appended since the last call. Shows the new status and first samples
    // on the display when anything changed.
    Progress Poll();

    // The lines that the last Start or Poll decoded, complete or not, for printing.
    const std::vector<DecodedLine>& decodedLines() const { return decoded_; }

  private:
    std::optional<FileError> ReadFrom(std::uint64_t offset, bool fromStart);
    void Show();

    Module1& module_;
    DisplaySink& display_;
    std::optional<ModuleSnapshot> before_;  // the module before this log's first line
    int logIndex_ = -1;
    std::uint64_t device_ = 0, inode_ = 0;
    std::uint64_t offset_ = 0;   // bytes decoded so far, up to the last line end
    bool skipLineFeed_ = false;  // the last line ended in CR: a LF at offset_ belongs to it
    std::int64_t samplesNotStored_ = 0;
    std::string startedOverNote_;
    std::vector<DecodedLine> decoded_;
};

}  // namespace skellan
