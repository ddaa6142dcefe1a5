#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "skellan/telemetry/channel_table.h"

namespace skellan {

// What decoding a log changes in the module, kept to be put back: a decode that fails
// changes nothing, and a followed log that starts over drops its samples. The table is
// small, so a copy is cheap next to reading any log.
class ModuleSnapshot {
  public:
    explicit ModuleSnapshot(const Module1& module)
        : channels_(module.Channels),
          currentLine_(module.CurrentLine),
          completeLineCount_(module.CompleteLineCount),
          partialLineCount_(module.PartialLineCount),
          stamp_(module.CurrentLogStamp),
          grows_(module.CurrentLogGrows),
          decodedLogs_(module.DecodedLogs.size()) {}

    // Puts the module back as it was. Copies rather than swaps so that it can be done
    // again; only the log list may need memory, and it only ever shrinks.
    void Restore(Module1& module) const {
        module.Channels = channels_;
        module.CurrentLine.assign(currentLine_);
        module.CompleteLineCount = completeLineCount_;
        module.PartialLineCount = partialLineCount_;
        module.CurrentLogStamp = stamp_;
        module.CurrentLogGrows = grows_;
        module.DecodedLogs.resize(decodedLogs_);
    }

  private:
    std::array<ChannelRecord, kChannelCount> channels_;
    std::string currentLine_;
    std::int64_t completeLineCount_;
    std::int64_t partialLineCount_;
    std::optional<FileStamp> stamp_;
    bool grows_;
    std::size_t decodedLogs_;
};

}  // namespace skellan
