#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "skellan/files/file_error.h"
#include "skellan/files/output_file.h"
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
    // Set when the text is not at its own name: "wrote pass.wav-2.txt: pass.wav.txt exists
    // and is not Skellan's".
    std::string note;
    AudioDamage damage;  // what was wrong with the audio; DamageText tells it
};

struct RecordingLogResult {
    std::optional<RecordingLog> log;
    std::optional<FileError> error;  // set when there is no log, unless cancelled
    bool cancelled = false;          // by `progress`, or by the answer to `ask`
};

// The decoded text of a recording, known by its first line: Skellan's own for this
// recording when that line names its receiver and the recording's file name.
OutputKind DecodedTextOutput(const std::string& recording);

// Decodes a recording and writes its text beside it as a log, after a first line that
// names the receiver and the recording. Only an earlier text of the same recording is
// replaced, atomically; any other file of that name is kept and the text goes to the next
// free name ("pass.wav-2.txt"), or where `ask` says. Nothing is written when decoding
// fails or is cancelled.
RecordingLogResult DecodeRecordingToLog(const std::string& recording,
                                        const DecodeProgress& progress = {},
                                        const AskAboutTakenName& ask = {});

// "64 telemetry lines decoded, 2 withheld as unsure"
std::string DecodedLinesText(const RecordingLog& log);

}  // namespace skellan::recording
