/*
 * Decides whether a file at the report's name is a report Skellan wrote, and of which log.
 * ReportLines reads the report line by line, refusing any line not ended by CR LF or not starting
 * right after the one before. ReportOwnership checks the fixed heading lines, matches each
 * complete line with the log's next complete line through SameLine, accepts the optional
 * partial-lines line, and expects the decoded heading, one channel line per channel and nothing
 * after. A report of the right shape whose lines differ from the log's is another source's; any
 * other shape is not Skellan's.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "report_format.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/log_reader.h"

namespace skellan {
namespace {

bool IsValueText(std::string_view text) {
    // Only the "0.00" shape passes: an optional minus, at least one digit, a point and exactly two
    // digits. "-13.96" passes; ".5", "13.9" and "13" fail.
    if (text.starts_with('-')) {
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    if (point == 0 || point == std::string_view::npos || text.size() != point + 3) {
        return false;
    }
    // Every place but the point must be a digit, so a second point fails.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != point && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    return true;
}

// The lines of a report, each ended by CR LF and nothing else.
class ReportLines {
  public:
    explicit ReportLines(ByteSource& report) : source_(report), reader_(report) {}

    // False at the end, or at a line that does not end in CR LF.
    bool Next(LogLine& line) {
        // A CR without its LF ends the line one byte early, so the next line's offset misses
        // expectedOffset_ and the report is refused.
        if (!reader_.Next(line) || line.offset != expectedOffset_ || line.end != '\r') {
            return false;
        }
        // CR LF adds 2 bytes: a 7-byte line at offset 0 puts the next line at 9.
        expectedOffset_ = line.offset + line.length + 2;
        return true;
    }
    bool Literal(std::string_view text) {
        LogLine line;
        return Next(line) && line.whole && line.bytes == text;
    }
    // Nothing follows the last line read, and its CR had its LF.
    bool AtEnd() {
        LogLine line;
        // The bytes read must stop exactly after the last LF: any byte left over, or a read error,
        // fails.
        return !reader_.Next(line) && !reader_.Error() && reader_.bytesRead() == expectedOffset_;
    }

    ByteSource& source() { return source_; }

  private:
    ByteSource& source_;
    LogReader reader_;
    std::uint64_t expectedOffset_ = 0;
};

// Whether the report's line is the log's line with every "Ø" replaced, as the writer
// writes it. Long lines are compared piece by piece.
bool SameLine(LogReader& log, const LogLine& logLine, ByteSource& report,
              const LogLine& reportLine) {
    std::string ours;
    // Lines short enough to be whole on both sides are compared at once, after replacing.
    if (logLine.whole && reportLine.whole) {
        AppendWithZeroReplaced(ours, logLine.bytes);
        return ours == reportLine.bytes;
    }
    // A whole line's encoding is tested here; for a long one the reader's utf8 flag is used.
    ZeroReplacer replacer(logLine.whole ? IsUtf8(logLine.bytes) : logLine.utf8);
    std::uint64_t at = 0;
    std::string theirs;
    const auto matches = [&] {
        // Each replaced piece must fit in what is left of the report's line and is compared with
        // the bytes at the same place, read from disk when the report's line was not whole.
        if (ours.size() > reportLine.length - at) {
            return false;
        }
        if (reportLine.whole) {
            theirs.assign(reportLine.bytes.substr(at, ours.size()));
        } else {
            theirs.resize(ours.size());
            if (report.ReadAt(reportLine.offset + at, theirs.data(), theirs.size()) !=
                theirs.size()) {
                return false;
            }
        }
        at += ours.size();
        return theirs == ours;
    };
    const bool same = log.ForEachPiece(logLine, [&](std::string_view piece) {
        ours.clear();
        replacer.Append(ours, piece);
        return matches();
    });
    // Bytes the replacer held back at the last piece are compared too, and at must then reach the
    // report line's length, so a longer report line fails.
    ours.clear();
    replacer.Finish(ours);
    return same && matches() && at == reportLine.length;
}

// Lines of the log that are not complete are skipped, as the writer skips them.
bool NextCompleteLine(LogReader& log, LogLine& line) {
    while (log.Next(line)) {
        if (IsCompleteReportLine(line)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsChannelLine(std::string_view line, const ChannelRecord& channel) {
    const std::string start = channel.Name + "  : ";
    const std::string end = " " + channel.Unit;
    return line.size() > start.size() + end.size() && line.starts_with(start) &&
           line.ends_with(end) &&
           IsValueText(line.substr(start.size(), line.size() - start.size() - end.size()));
}

Ownership ReportOwnership(ByteSource& report, ByteSource& log, const Module1& module) {
    ReportLines lines(report);
    if (!lines.Literal(kReportTitle) || !lines.Literal(kReportRule) ||
        !lines.Literal(kCompleteLinesHeading) || !lines.Literal("")) {
        return Ownership::NotSkellans;
    }
    LogReader logLines(log);
    bool sameLog = true;
    LogLine line;
    for (;;) {
        if (!lines.Next(line)) {
            return Ownership::NotSkellans;
        }
        // The empty line ends the complete lines; a report that ends before it is not one.
        if (line.whole && line.bytes.empty()) {
            break;
        }
        if (!IsCompleteReportLine(line)) {
            return Ownership::NotSkellans;
        }
        LogLine logLine;
        // After the first difference the log is no longer read, but the report's remaining lines
        // are still checked for shape, so a differing report can still be another source's.
        sameLog = sameLog && NextCompleteLine(logLines, logLine) &&
                  SameLine(logLines, logLine, lines.source(), line);
    }
    if (!lines.Next(line) || !line.whole) {
        return Ownership::NotSkellans;
    }
    // When the partial-lines line is there, an empty line must follow and then one more whole
    // line, read into line for the heading test.
    if (IsPartialLinesLine(line.bytes) && !(lines.Literal("") && lines.Next(line) && line.whole)) {
        return Ownership::NotSkellans;
    }
    if (line.bytes != kDecodedHeading || !lines.Literal("")) {
        return Ownership::NotSkellans;
    }
    // One line per channel in table order, each with that channel's name and unit; the values are
    // not compared with the samples.
    for (const ChannelRecord& channel : module.Channels) {
        if (!lines.Next(line) || !line.whole || !IsChannelLine(line.bytes, channel)) {
            return Ownership::NotSkellans;
        }
    }
    if (!lines.AtEnd()) {
        return Ownership::NotSkellans;
    }
    // A read error on the log makes an otherwise fitting report another source's rather than this
    // log's.
    return sameLog && !logLines.Error() ? Ownership::ThisSource : Ownership::AnotherSource;
}

}  // namespace skellan
