#pragma once

// What the report writer and the test of an existing report share: the report's fixed
// lines and the shape of its lines.

#include <cstdint>
#include <string>
#include <string_view>

#include "skellan/files/byte_source.h"
#include "skellan/files/output_file.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/log_reader.h"

namespace skellan {

inline constexpr std::string_view kReportTitle = "Skellan";
inline constexpr std::string_view kReportRule =
    "------------------------------------------------------------------------";
inline constexpr std::string_view kCompleteLinesHeading = "complete lines:";
inline constexpr std::string_view kDecodedHeading = "decoded telemetry:";

// "7 lines gave part of their samples" (PartialLinesText): in the report of a text of Skellan's
// receiver whose withheld lines gave samples, between the complete lines and the decoded telemetry.
std::string PartialLinesLine(std::int64_t partialLines);
bool IsPartialLinesLine(std::string_view line);

// A complete line, tested after its receive prefix, if it has one; the report keeps the
// line with it.
bool IsCompleteReportLine(const LogLine& line);

// "Battery Voltage      : 13.96 V"
std::string ChannelLine(const ChannelRecord& channel);
// A line of that shape for the channel, with any value in the "0.00" format.
bool IsChannelLine(std::string_view line, const ChannelRecord& channel);

// Whether `report` has the exact shape of a report (CR LF line ends included), and is one
// of the log in `log`: its complete lines are the first complete lines of the log, which
// may have grown since. Both are streamed, so memory stays flat whatever their sizes.
// `module` gives the channels' names and units.
Ownership ReportOwnership(ByteSource& report, ByteSource& log, const Module1& module);

}  // namespace skellan
