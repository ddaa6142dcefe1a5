#include "skellan/recording/decode_recording.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "skellan/modem/rtty_receiver.h"
#include "skellan/recording/audio_file.h"

namespace skellan::recording {
namespace {

constexpr std::size_t kBlockFrames = 8192;

void Append(std::string& text, const std::vector<modem::DecodedLine>& lines) {
    for (const modem::DecodedLine& line : lines) {
        text += line.text;
        text += "\r\n";
    }
}

}  // namespace

RecordingDecode DecodeRecording(const std::string& path, const DecodeProgress& progress) {
    RecordingDecode decode;
    auto audio = AudioFile::Open(path, decode.error);
    if (!audio) {
        return decode;
    }
    modem::RttyReceiver receiver(audio->sampleRate());
    RecordingText result;
    std::vector<float> block(kBlockFrames);
    std::int64_t done = 0;
    bool heard = false;  // anything but digital silence
    for (;;) {
        const std::size_t count = audio->Read(block, decode.error);
        if (decode.error) {
            return decode;
        }
        if (count == 0) {
            break;
        }
        for (std::size_t i = 0; i < count && !heard; ++i) {
            heard = std::abs(block[i]) > 1e-6f;
        }
        receiver.Push(std::span<const float>(block.data(), count));
        Append(result.text, receiver.TakeLines());
        receiver.TakeCharacters();  // the lines are what is kept
        done += static_cast<std::int64_t>(count);
        const double fraction =
            audio->frames() > 0
                ? std::min(1.0, static_cast<double>(done) / static_cast<double>(audio->frames()))
                : 0.0;
        if (progress && !progress(fraction)) {
            decode.cancelled = true;
            decode.error = FileError{"decode the recording", path, "cancelled"};
            return decode;
        }
    }
    if (progress && !progress(1.0)) {
        decode.cancelled = true;
        decode.error = FileError{"decode the recording", path, "cancelled"};
        return decode;
    }
    receiver.Finish();
    Append(result.text, receiver.TakeLines());
    result.telemetryLines = receiver.telemetryLines();
    result.withheldLines = receiver.withheldLines();
    result.seconds = static_cast<double>(done) / audio->sampleRate();
    if (result.telemetryLines + result.withheldLines == 0) {
        decode.error = FileError{"find telemetry in", path,
                                 heard ? "no telemetry line was heard" : "it holds only silence"};
        return decode;
    }
    decode.result = std::move(result);
    return decode;
}

}  // namespace skellan::recording
