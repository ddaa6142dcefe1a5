/*
 * Names the files of a recording's decoded text, and writes that text. DecodeRecordingToLog
 * decodes the recording, puts a receiver log header naming the recording's file and its start in
 * front of the lines, and hands the whole to WriteOutput. The OutputKind from DecodedTextOutput
 * reads the first line of any file already at the name, to tell whether it is this recording's
 * text, another source's, or not Skellan's. The result carries where the text went, the counts of
 * telemetry and withheld lines, and the audio's damage.
 */
#include "skellan/recording/recording_log.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <variant>

#include "skellan/files/regular_file.h"
#include "skellan/telemetry/log_reader.h"
#include "skellan/telemetry/receiver_log_header.h"

namespace skellan::recording {
namespace {

constexpr const char* kWriteTheDecodedText = "write the decoded text";
// Enough for any first line that Skellan writes; a longer one is no header of ours.
constexpr std::size_t kHeaderBytes = 4096;

}  // namespace

bool IsRecordingName(const std::string& path) {
    // The last '.' or '/' decides, so a dot in a folder name does not count: "dir.wav/x" finds the
    // '/' and gives false, and so does a name with no dot at all.
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') {
        return false;
    }
    std::string extension = path.substr(dot + 1);
    // Compared without case, so "Pass.FLAC" counts; a trailing dot leaves an empty extension,
    // which matches none.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "wav" || extension == "flac" || extension == "ogg" || extension == "oga";
}

std::string LogPathFor(const std::string& recording) {
    // The text lies beside the recording with its whole name kept: "pass.wav" gives
    // "pass.wav.txt".
    return recording + ".txt";
}

OutputKind DecodedTextOutput(const std::string& recording) {
    return OutputKind{
        kWriteTheDecodedText, "the text of another recording",
        [name = std::filesystem::path(recording).filename().string()](const std::string& path) {
            auto opened = RegularFile::Open(path, "read the decoded text");
            if (std::holds_alternative<FileError>(opened)) {
                return Ownership::NotSkellans;
            }
            LogReader reader(*std::get<std::unique_ptr<RegularFile>>(opened), kHeaderBytes);
            LogLine first;
            // A file with no first line, or whose first line was cut off at kHeaderBytes, has no
            // header to test.
            if (!reader.Next(first) || !first.whole) {
                return Ownership::NotSkellans;
            }
            const std::optional<ReceiverLogHeader> header = ParseReceiverLogHeader(first.bytes);
            if (!header) {
                return Ownership::NotSkellans;
            }
            // A header of another kind of source, or naming another recording, marks the file as
            // Skellan's but another source's.
            return header->kind == ReceiverLogHeader::Source::Recording && header->source == name
                       ? Ownership::ThisSource
                       : Ownership::AnotherSource;
        }};
}

RecordingLogResult DecodeRecordingToLog(const std::string& recording,
                                        const DecodeProgress& progress,
                                        const AskAboutTakenName& ask) {
    RecordingLogResult result;
    RecordingDecode decoded = DecodeRecording(recording, progress);
    // Failing and cancelling both end here with the decode's error passed on; result.log stays
    // empty.
    if (decoded.cancelled || !decoded.result) {
        result.cancelled = decoded.cancelled;
        result.error = decoded.error;
        return result;
    }
    // The decoded lines already end in CR LF, so only the header line needs one added.
    const std::string text =
        FormatReceiverLogHeader(ReceiverLogHeader::Source::Recording,
                                std::filesystem::path(recording).filename().string(),
                                decoded.result->start) +
        "\r\n" + decoded.result->text;
    auto written = WriteOutput(LogPathFor(recording), DecodedTextOutput(recording), text, ask);
    if (auto* error = std::get_if<FileError>(&written)) {
        result.error = *error;
        return result;
    }
    // The place may lie at another name than LogPathFor when that name held another file; its path
    // and note tell where the text went.
    const OutputPlace& place = std::get<OutputPlace>(written);
    if (place.cancelled()) {
        result.cancelled = true;
        return result;
    }
    result.log = RecordingLog{place.path, decoded.result->telemetryLines,
                              decoded.result->withheldLines, place.Note(), decoded.result->damage};
    return result;
}

std::string DecodedLinesText(const RecordingLog& log) {
    // "12 telemetry lines decoded, 3 withheld as unsure"; there is no singular, so a count of 1
    // still reads "lines".
    return std::to_string(log.telemetryLines) + " telemetry lines decoded, " +
           std::to_string(log.withheldLines) + " withheld as unsure";
}

}  // namespace skellan::recording
