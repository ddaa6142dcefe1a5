#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "skellan/report/report.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/log_reader.h"
#include "skellan/telemetry/number_format.h"

namespace skellan {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kFlushThreshold = 1 << 20;

FileError WriteError(const std::string& path, int errorNumber) {
    return FileError{"write the report", path, ReasonFor(errorNumber != 0 ? errorNumber : EIO)};
}

// A new file beside the report, created exclusively so that nothing of anyone else's is
// ever opened or replaced by mistake.
std::FILE* CreateTemporaryBeside(const std::string& reportPath, std::string& temporaryPath,
                                 int& errorNumber) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryPath = reportPath + ".tmp" + std::to_string(entropy() % 1000000);
        errno = 0;
        if (std::FILE* file = std::fopen(temporaryPath.c_str(), "wbx")) {
            return file;
        }
        errorNumber = errno;
        if (errorNumber != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

bool SamePath(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

class ReportWriter {
  public:
    explicit ReportWriter(std::FILE* file) : file_(file) {}

    void Line(std::string_view text) {
        buffer_.append(text);
        buffer_.append(kLineEnd);
        if (buffer_.size() >= kFlushThreshold) {
            Flush();
        }
    }
    void LogLine(std::string_view line) {
        AppendWithZeroReplaced(buffer_, line);
        buffer_.append(kLineEnd);
        if (buffer_.size() >= kFlushThreshold) {
            Flush();
        }
    }
    // False with errno set when anything could not be written.
    bool Flush() {
        if (!buffer_.empty() &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            failed_ = true;
        }
        buffer_.clear();
        return !failed_;
    }
    bool failed() const { return failed_; }

  private:
    std::FILE* file_;
    std::string buffer_;
    bool failed_ = false;
};

void WriteChannelLines(ReportWriter& writer, const Module1& module) {
    for (const ChannelRecord& channel : module.Channels) {
        writer.Line(channel.Name + "  : " + FormatValue(channel.Sample(1)) + " " + channel.Unit);
    }
}

}  // namespace

SaveResult SaveReport(Module1& module) {
    SaveResult result;
    if (module.CurrentLogPath.empty()) {
        return result;
    }
    const std::string& logPath = module.CurrentLogPath;
    result.reportPath = ReportPathFor(logPath);
    result.status = SaveResult::Status::Failed;
    if (SamePath(result.reportPath, logPath)) {
        result.error = FileError{"write the report", result.reportPath,
                                 "the report would replace the log itself"};
        return result;
    }
    LogReader reader;
    if (auto error = reader.Open(logPath)) {
        result.error = error;
        return result;
    }

    std::string temporaryPath;
    int errorNumber = 0;
    std::FILE* file = CreateTemporaryBeside(result.reportPath, temporaryPath, errorNumber);
    if (file == nullptr) {
        result.error = WriteError(result.reportPath, errorNumber);
        return result;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    ReportWriter writer(file);
    writer.Line("Skellan");
    writer.Line(std::string(72, '-'));
    writer.Line("complete lines:");
    writer.Line("");
    std::string_view line;
    std::string_view lastLine;
    while (reader.Next(line) && !writer.failed()) {
        lastLine = line;
        if (MayBeComplete(line) && IsCompleteLine(LineColumns(line).text())) {
            writer.LogLine(line);
        }
    }
    module.CurrentLine.clear();
    AppendWithZeroReplaced(module.CurrentLine, lastLine);
    writer.Line("");
    writer.Line("decoded telemetry:");
    writer.Line("");
    WriteChannelLines(writer, module);

    errno = 0;
    const bool written = writer.Flush();
    errorNumber = errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed && errorNumber == 0) {
        errorNumber = errno;
    }
    std::error_code renameError;
    if (reader.Error()) {
        result.error = reader.Error();
    } else if (!written || !closed) {
        result.error = WriteError(result.reportPath, errorNumber);
    } else {
        std::filesystem::rename(temporaryPath, result.reportPath, renameError);
        if (renameError) {
            result.error = FileError{"write the report", result.reportPath, renameError.message()};
        }
    }
    if (result.error) {
        std::error_code ignored;
        std::filesystem::remove(temporaryPath, ignored);
        return result;
    }
    result.status = SaveResult::Status::Written;
    return result;
}

}  // namespace skellan
