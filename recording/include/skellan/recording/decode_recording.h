#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "skellan/files/file_error.h"

namespace skellan::recording {

// What a recording gave: the text as received, every line ended by CR LF, ready to be
// written as a log. Telemetry lines in doubt are in the text too, starting with "?" so the
// log reader passes them by.
struct RecordingText {
    std::string text;
    std::int64_t telemetryLines = 0;
    std::int64_t withheldLines = 0;
    double seconds = 0;  // length of the audio
};

struct RecordingDecode {
    std::optional<RecordingText> result;
    // Why there is no result: the file cannot be read, is not audio, is empty or cut short,
    // holds no telemetry, or decoding was cancelled. Names the file.
    std::optional<FileError> error;
    bool cancelled = false;
};

// Told the fraction done, 0..1, now and then; returning false cancels.
using DecodeProgress = std::function<bool(double fraction)>;

// Decodes the beacon's telemetry from a recording of a pass, reading it in blocks.
RecordingDecode DecodeRecording(const std::string& path, const DecodeProgress& progress = {});

}  // namespace skellan::recording
