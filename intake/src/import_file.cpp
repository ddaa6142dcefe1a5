/*
 * Imports one source: a log goes straight to the archive, while a recording is hashed, checked
 * against the sources the archive knows for the station, decoded to text, and handed to
 * Archive::ImportText with that hash. Progress is split so that decoding reports 0 to 0.8 and
 * storing the text reports 0.8 to 1.
 */
#include "skellan/intake/import_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <variant>

#include "skellan/archive/archive_files.h"
#include "skellan/files/regular_file.h"
#include "skellan/recording/decode_recording.h"
#include "skellan/recording/recording_log.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan::intake {
namespace {}  // namespace

archive::ImportResult ImportFile(archive::Archive& archive, const std::string& path,
                                 const archive::ImportOptions& options,
                                 const archive::Progress& progress) {
    if (!recording::IsRecordingName(path)) {
        return archive.ImportFile(path, options, progress);
    }
    archive::ImportResult result;
    result.path = path;
    // The audio is what is known: a recording imported again is not decoded again.
    auto opened = RegularFile::Open(path, "read the recording");
    if (auto* error = std::get_if<FileError>(&opened)) {
        result.reason = error->Message();
        return result;
    }
    RegularFile& file = *std::get<std::unique_ptr<RegularFile>>(opened);
    // The hash is taken over the file's bytes before any decoding, so a known recording costs one
    // read and no decode; when hashing fails, the file holds the reason.
    const std::optional<std::string> hash = archive::ContentHash(file);
    if (!hash) {
        result.reason = file.Failure()->Message();
        return result;
    }
    if (archive.KnownSource(options.station, *hash)) {
        result.status = archive::ImportResult::Status::AlreadyKnown;
        return result;
    }
    const recording::RecordingDecode decoded = recording::DecodeRecording(
        path, [&](double fraction) { return !progress || progress(0.8 * fraction); });
    if (decoded.cancelled) {
        result.status = archive::ImportResult::Status::Cancelled;
        return result;
    }
    if (!decoded.result) {
        result.reason = decoded.error ? decoded.error->Message() : "cannot decode it";
        return result;
    }
    archive::ImportOptions recordingOptions = options;
    // An empty kind is filled so the stored source is marked as a recording; a kind the caller
    // gave is kept.
    if (recordingOptions.kind.empty()) {
        recordingOptions.kind = "recording";
    }
    // A modification time in the future is clamped to now, and a file whose time cannot be read
    // counts as written now.
    const UtcSeconds written = std::min(ModifiedUtc(path).value_or(UtcNow()), UtcNow());
    if (recordingOptions.lastLineTime == kNoTime) {
        recordingOptions.lastLineTime = written;
    }
    // A file written at 12:10:00 with 299.6 s of audio starts at 12:05:00, since the length is
    // rounded to 300 s.
    if (recordingOptions.recordingStart == kNoTime) {
        // Its file was last written when the recording ended.
        recordingOptions.recordingStart =
            written - static_cast<UtcSeconds>(std::llround(decoded.result->seconds));
    }
    return archive.ImportText(
        path, decoded.result->text, recordingOptions, *hash,
        [&](double fraction) { return !progress || progress(0.8 + 0.2 * fraction); });
}

}  // namespace skellan::intake
