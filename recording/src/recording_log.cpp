#include "skellan/recording/recording_log.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <variant>

#include "skellan/files/atomic_file.h"
#include "skellan/telemetry/receiver_log_header.h"

namespace skellan::recording {

bool IsRecordingName(const std::string& path) {
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') {
        return false;
    }
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "wav" || extension == "flac" || extension == "ogg" || extension == "oga";
}

std::string LogPathFor(const std::string& recording) {
    return recording + ".txt";
}

RecordingLogResult DecodeRecordingToLog(const std::string& recording,
                                        const DecodeProgress& progress) {
    RecordingLogResult result;
    RecordingDecode decoded = DecodeRecording(recording, progress);
    if (decoded.cancelled || !decoded.result) {
        result.cancelled = decoded.cancelled;
        result.error = decoded.error;
        return result;
    }
    const std::string logPath = LogPathFor(recording);
    auto created = AtomicFile::Create(logPath, "write the decoded text");
    if (auto* error = std::get_if<FileError>(&created)) {
        result.error = *error;
        return result;
    }
    AtomicFile& file = *std::get<std::unique_ptr<AtomicFile>>(created);
    file.Write(FormatReceiverLogHeader(ReceiverLogHeader::Source::Recording,
                                       std::filesystem::path(recording).filename().string(),
                                       kNoTime) +
               "\r\n");
    file.Write(decoded.result->text);
    if (auto error = file.Commit()) {
        result.error = *error;
        return result;
    }
    result.log =
        RecordingLog{logPath, decoded.result->telemetryLines, decoded.result->withheldLines};
    return result;
}

std::string DecodedLinesText(const RecordingLog& log) {
    return std::to_string(log.telemetryLines) + " telemetry lines decoded, " +
           std::to_string(log.withheldLines) + " withheld as unsure";
}

}  // namespace skellan::recording
