/*
 * Writes a log's report and decides, around the writing, whether it may be saved. WriteReport
 * streams the fixed heading, each complete log line with Ø replaced, an optional count of partial
 * lines and one line per channel through ReportWriter, which gathers bytes and hands them to the
 * caller's write at about a mebibyte and at the end. SaveReport opens the log, checks it is the
 * file that was decoded, finds an output place whose file ReportOwnership judges, writes through
 * an OutputFile, checks the log again and only then commits.
 */
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <variant>

#include "report_format.h"
#include "skellan/files/output_file.h"
#include "skellan/files/regular_file.h"
#include "skellan/report/report.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/number_format.h"
#include "skellan/telemetry/receive_prefix.h"

namespace skellan {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// 1 << 20 bytes: a long log is handed on in pieces of about 1 MiB, and the buffer does not grow
// with the log.
constexpr std::size_t kFlushThreshold = 1 << 20;
constexpr const char* kWriteTheReport = "write the report";

class ReportWriter {
  public:
    explicit ReportWriter(const std::function<bool(std::string_view)>& write) : write_(write) {}

    void Line(std::string_view text) {
        buffer_.append(text);
        EndLine();
    }
    // A complete line of the log, "Ø" replaced, fed in pieces when it is long.
    bool LogLine(LogReader& reader, const LogLine& line) {
        if (line.whole) {
            AppendWithZeroReplaced(buffer_, line.bytes);
            EndLine();
            return true;
        }
        ZeroReplacer replacer(line.utf8);
        const bool read = reader.ForEachPiece(line, [&](std::string_view piece) {
            replacer.Append(buffer_, piece);
            FlushWhenFull();
            // Returning false after a failed write stops the line's pieces, and LogLine then
            // returns false.
            return !failed_;
        });
        replacer.Finish(buffer_);
        EndLine();
        return read;
    }
    bool Flush() {
        // After a failure write_ is not called again, and the buffer is emptied either way.
        if (!failed_ && !buffer_.empty()) {
            failed_ = !write_(buffer_);
        }
        buffer_.clear();
        return !failed_;
    }
    bool failed() const { return failed_; }

  private:
    void EndLine() {
        buffer_.append(kLineEnd);
        FlushWhenFull();
    }
    void FlushWhenFull() {
        if (buffer_.size() >= kFlushThreshold) {
            Flush();
        }
    }

    const std::function<bool(std::string_view)>& write_;
    std::string buffer_;
    bool failed_ = false;
};

bool SamePath(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    std::error_code error;
    // Two spellings of a path may name one file, through a link or "./"; an error, as for a
    // missing file, counts as not the same.
    return std::filesystem::equivalent(a, b, error) && !error;
}

// The same file, unchanged since it was decoded; a log being followed may have grown.
bool StillTheLogThatWasDecoded(const Module1& module, const std::optional<FileStamp>& now) {
    const std::optional<FileStamp>& decoded = module.CurrentLogStamp;
    if (!decoded) {
        return true;  // nothing known to compare with
    }
    // A stamp was known at decoding but none can be had now: taken as changed.
    if (!now) {
        return false;
    }
    // A followed log may only have grown: same device and inode, size no smaller; the bytes
    // already decoded are not compared.
    if (module.CurrentLogGrows) {
        return now->device == decoded->device && now->inode == decoded->inode &&
               now->size >= decoded->size;
    }
    // A log that is not followed must have the very stamp it had when decoded.
    return now == decoded;
}

SaveResult Failed(SaveResult result, FileError error) {
    result.status = SaveResult::Status::Failed;
    result.error = std::move(error);
    return result;
}

}  // namespace

bool IsCompleteReportLine(const LogLine& line) {
    UtcSeconds time = kNoTime;
    const std::string_view bytes = AfterReceivePrefix(line.bytes, time);
    // Only a line that passes MayBeComplete gets its columns built.
    if (!MayBeComplete(bytes)) {
        return false;
    }
    const LineColumns columns = line.whole ? LineColumns(bytes) : LineColumns(bytes, line.utf8);
    return IsCompleteLine(columns.text());
}

std::string PartialLinesLine(std::int64_t partialLines) {
    return PartialLinesText(partialLines);
}

bool IsPartialLinesLine(std::string_view line) {
    const std::size_t digits = line.find_first_not_of("0123456789");
    // At most 18 digits keeps the count within int64; no leading digit, a leading zero, or digits
    // only are refused.
    if (digits == 0 || digits > 18 || digits == std::string_view::npos || line[0] == '0') {
        return false;
    }
    std::int64_t count = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        count = count * 10 + (line[i] - '0');
    }
    // The line is rebuilt from its count and compared whole, so "7 lines gave part of their
    // samples" passes and any other wording fails.
    return line == PartialLinesText(count);
}

std::string ChannelLine(const ChannelRecord& channel) {
    // The report shows each channel's first sample only.
    return channel.Name + "  : " + FormatValue(channel.Sample(1)) + " " + channel.Unit;
}

std::optional<FileError> WriteReport(ByteSource& log, Module1& module,
                                     const std::function<bool(std::string_view)>& write,
                                     std::size_t bufferSize) {
    LogReader reader(log, bufferSize);
    ReportWriter writer(write);
    writer.Line(kReportTitle);
    writer.Line(kReportRule);
    writer.Line(kCompleteLinesHeading);
    writer.Line("");
    LogLine line;
    LogLine lastLine;
    while (!writer.failed() && reader.Next(line)) {
        lastLine = line;
        // A false LogLine with no read error is a failed write, which the loop's condition ends on
        // next.
        if (IsCompleteReportLine(line) && !writer.LogLine(reader, line) && reader.Error()) {
            break;
        }
    }
    // A read error is returned before anything after the complete lines is written.
    if (reader.Error()) {
        return reader.Error();
    }
    // CurrentLine becomes the last line read, complete or not, with Ø replaced.
    AssignWithZeroReplaced(module.CurrentLine, lastLine);

    writer.Line("");
    // The partial-lines line and its empty line come only with a positive count, as
    // ReportOwnership allows.
    if (module.PartialLineCount > 0) {
        writer.Line(PartialLinesLine(module.PartialLineCount));
        writer.Line("");
    }
    writer.Line(kDecodedHeading);
    writer.Line("");
    for (const ChannelRecord& channel : module.Channels) {
        writer.Line(ChannelLine(channel));
    }
    // The last bytes go out here; until now they may only have been buffered.
    writer.Flush();
    return std::nullopt;
}

namespace {

// A report is Skellan's own for this log when it is a report of the log as it is now.
OutputKind ReportOutput(const Module1& module, ByteSource& log) {
    return OutputKind{kWriteTheReport, "the report of another log",
                      [&module, &log](const std::string& path) {
                          // The log itself never counts as Skellan's report, so it is never the
                          // file replaced.
                          if (SamePath(path, module.CurrentLogPath)) {
                              return Ownership::NotSkellans;
                          }
                          auto opened = RegularFile::Open(path, "read the report");
                          if (std::holds_alternative<FileError>(opened)) {
                              return Ownership::NotSkellans;
                          }
                          // The log is compared up to its present end: a report of a followed
                          // log's earlier part still matches, as its complete lines are the log's
                          // first.
                          SliceSource wholeLog(log, 0, UINT64_MAX);
                          return ReportOwnership(*std::get<std::unique_ptr<RegularFile>>(opened),
                                                 wholeLog, module);
                      }};
}

}  // namespace

SaveResult SaveReport(Module1& module, const AskAboutTakenName& ask) {
    SaveResult result;
    if (module.CurrentLogPath.empty()) {
        return result;
    }
    const std::string& logPath = module.CurrentLogPath;
    result.reportPath = ReportPathFor(logPath);
    // "pass.tlm" gives itself as its report path, so writing is refused.
    if (SamePath(result.reportPath, logPath)) {
        return Failed(result, FileError{kWriteTheReport, result.reportPath,
                                        "the report would replace the log itself"});
    }
    try {
        auto opened = RegularFile::Open(logPath, "read the log");
        if (auto* error = std::get_if<FileError>(&opened)) {
            return Failed(result, *error);
        }
        RegularFile& log = *std::get<std::unique_ptr<RegularFile>>(opened);
        const FileError changed{"save the report of", logPath, kLogChanged};
        // Checked before anything is created, so a changed log leaves no new file behind.
        if (!StillTheLogThatWasDecoded(module, log.Stamp())) {
            return Failed(result, changed);
        }
        // A log being followed is reported as far as it was decoded.
        SliceSource decodedPart(log, 0,
                                module.CurrentLogGrows && module.CurrentLogStamp
                                    ? module.CurrentLogStamp->size
                                    : UINT64_MAX);

        const OutputKind kind = ReportOutput(module, log);
        auto found = FindOutputPlace(result.reportPath, kind, ask);
        if (auto* error = std::get_if<FileError>(&found)) {
            return Failed(result, *error);
        }
        if (std::get<OutputPlace>(found).cancelled()) {
            result.status = SaveResult::Status::Cancelled;
            return result;
        }
        auto created = OutputFile::Create(std::get<OutputPlace>(found), kind);
        if (auto* error = std::get_if<FileError>(&created)) {
            return Failed(result, *error);
        }
        OutputFile& report = *std::get<std::unique_ptr<OutputFile>>(created);
        // Stamps taken on both sides of the writing catch a log rewritten while it was read.
        const std::optional<FileStamp> before = log.Stamp();
        if (auto error = WriteReport(decodedPart, module,
                                     [&](std::string_view bytes) { return report.Write(bytes); })) {
            return Failed(result, *error);
        }
        const std::optional<FileStamp> after = log.Stamp();
        // A followed log may grow while it is read, so it gets the same test as before; any other
        // log must keep its stamp unchanged.
        if (module.CurrentLogGrows ? !StillTheLogThatWasDecoded(module, after) : after != before) {
            return Failed(result, changed);  // it changed while it was read
        }
        // Commit comes last, so a refusal above leaves an earlier report as it was.
        if (auto error = report.Commit()) {
            return Failed(result, *error);
        }
        // The place may differ from ReportPathFor when that name held another file; the note then
        // tells why.
        result.reportPath = report.place().path;
        result.note = report.place().Note();
    } catch (const std::bad_alloc&) {
        return Failed(result, FileError{kWriteTheReport, result.reportPath, "not enough memory"});
    }
    result.status = SaveResult::Status::Written;
    return result;
}

}  // namespace skellan
