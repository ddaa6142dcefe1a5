#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "skellan/files/file_error.h"
#include "skellan/telemetry/channel_table.h"

namespace skellan::recording {

// What was wrong with a recording's audio that still gave lines.
struct AudioDamage {
    // The audio ended before the file says it does (a recorder that crashed, a full disk):
    // why, and where, in seconds from the start.
    std::optional<std::string> endedEarly;
    double end = 0;
    // Samples that were no audio: not a number, infinite, or beyond a million times full
    // scale. They were taken as silence or clipped.
    std::int64_t badSamples = 0;
    double firstBadSample = 0;  // seconds from the start
    double lastBadSample = 0;

    bool any() const { return endedEarly || badSamples > 0; }
};

// "the file is cut short (truncated): decoded up to 0:04:12", "3 samples are damaged (not
// a number, infinite or beyond a million times full scale) from 0:00:12 to 0:00:47", or
// both, joined by "; ". Empty when the audio was whole.
std::string DamageText(const AudioDamage& damage);

// What a recording gave: the text as received, every line ended by CR LF, ready to be
// written as a log. Each line starts with the time it ended on the air, "RX (2026-12-12
// 22:15:07Z): " where the recording says when it started, else the time since its start,
// "RX (+0:12:34): ". Telemetry lines in doubt are in the text too, starting with "?" so
// that a log reader takes no line of them, and Skellan only their sure groups.
struct RecordingText {
    std::string text;
    UtcSeconds start = kNoTime;  // from the recording's date tag or its file name
    std::int64_t telemetryLines = 0;
    std::int64_t withheldLines = 0;
    double seconds = 0;  // length of the audio decoded
    AudioDamage damage;
};

struct RecordingDecode {
    std::optional<RecordingText> result;
    // Why there is no result: the file cannot be read, is not audio or not at a rate the
    // receiver reads, is empty or cut short before any audio, holds no telemetry, decoding
    // was cancelled or failed. Names the file.
    std::optional<FileError> error;
    bool cancelled = false;
};

// Told the fraction done, 0..1, now and then; returning false cancels.
using DecodeProgress = std::function<bool(double fraction)>;

// Decodes the beacon's telemetry from a recording of a pass, reading it in blocks. A
// recording cut short or with damaged samples gives what it holds, and says so in `damage`.
RecordingDecode DecodeRecording(const std::string& path, const DecodeProgress& progress = {});

}  // namespace skellan::recording
