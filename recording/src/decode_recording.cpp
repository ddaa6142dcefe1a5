#include "skellan/recording/decode_recording.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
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

// One way of hearing the recording: a channel, or both added.
struct Listener {
    explicit Listener(double sampleRate) : receiver(sampleRate) {}
    modem::RttyReceiver receiver;
    std::string text;

    void Push(std::span<const float> samples) {
        receiver.Push(samples);
        Append(text, receiver.TakeLines());
        receiver.TakeCharacters();  // the lines are what is kept
    }
    bool BetterThan(const Listener& other) const {
        const auto heard = [](const Listener& l) {
            return std::pair(l.receiver.telemetryLines(),
                             l.receiver.telemetryLines() + l.receiver.withheldLines());
        };
        return heard(*this) > heard(other);
    }
};

RecordingDecode DecodeRecording(const std::string& path, const DecodeProgress& progress) {
    RecordingDecode decode;
    auto audio = AudioFile::Open(path, decode.error);
    if (!audio) {
        return decode;
    }
    // Of a stereo recording each channel and their sum are heard, and the one that hears the
    // most is kept: the signal may be on one channel only, or inverted on the other, so
    // that the sum cancels it. While the channels are the same, one listener is enough.
    std::vector<std::unique_ptr<Listener>> listeners;
    listeners.push_back(std::make_unique<Listener>(audio->sampleRate()));
    std::vector<float> left(kBlockFrames);
    std::vector<float> right(kBlockFrames);
    std::vector<float> sum(kBlockFrames);
    std::int64_t done = 0;
    bool heard = false;  // anything but digital silence
    for (;;) {
        const std::size_t count = audio->ReadTwo(left, right, decode.error);
        if (decode.error) {
            return decode;
        }
        if (count == 0) {
            break;
        }
        const auto first = std::span<const float>(left.data(), count);
        for (std::size_t i = 0; i < count && !heard; ++i) {
            heard = std::abs(left[i]) > 1e-6f || std::abs(right[i]) > 1e-6f;
        }
        if (listeners.size() == 1 &&
            !std::equal(left.begin(), left.begin() + count, right.begin())) {
            listeners.push_back(std::make_unique<Listener>(audio->sampleRate()));
            listeners.push_back(std::make_unique<Listener>(audio->sampleRate()));
        }
        listeners[0]->Push(first);
        if (listeners.size() > 1) {
            for (std::size_t i = 0; i < count; ++i) {
                sum[i] = (left[i] + right[i]) / 2;
            }
            listeners[1]->Push(std::span<const float>(right.data(), count));
            listeners[2]->Push(std::span<const float>(sum.data(), count));
        }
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
    Listener* best = nullptr;
    for (const std::unique_ptr<Listener>& listener : listeners) {
        listener->receiver.Finish();
        Append(listener->text, listener->receiver.TakeLines());
        if (best == nullptr || listener->BetterThan(*best)) {
            best = listener.get();
        }
    }
    RecordingText result;
    result.text = std::move(best->text);
    result.telemetryLines = best->receiver.telemetryLines();
    result.withheldLines = best->receiver.withheldLines();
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
