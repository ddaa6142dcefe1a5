#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "skellan/files/file_error.h"
#include "skellan/recording/decode_recording.h"

namespace skellan::recording {

// A recording, as its name says: .wav, .flac, .ogg or .oga, in any case.
bool IsRecordingName(const std::string& path);

// Where a recording's text goes: beside it, "pass.wav" gives "pass.wav.txt".
std::string LogPathFor(const std::string& recording);

struct RecordingLog {
    std::string logPath;
    std::int64_t telemetryLines = 0;
    std::int64_t withheldLines = 0;
    AudioDamage damage;  // what was wrong with the audio; DamageText tells it
};

struct RecordingLogResult {
    std::optional<RecordingLog> log;
    std::optional<FileError> error;  // set when there is no log, unless cancelled
    bool cancelled = false;
};

// Decodes a recording and writes its text beside it as a log, replacing an earlier one
// atomically. Nothing is written when decoding fails or is cancelled.
RecordingLogResult DecodeRecordingToLog(const std::string& recording,
                                        const DecodeProgress& progress = {});

// "64 telemetry lines decoded, 2 withheld as unsure"
std::string DecodedLinesText(const RecordingLog& log);

}  // namespace skellan::recording
