#include "skellan/recording/decode_recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include "skellan/modem/rtty_receiver.h"
#include "skellan/recording/audio_file.h"

namespace skellan::recording {
namespace {

constexpr std::size_t kBlockFrames = 8192;
constexpr const char* kDecode = "decode the recording";
constexpr const char* kBadSamples = "(not a number, infinite or beyond a million times full scale)";

void Append(std::string& text, const std::vector<modem::DecodedLine>& lines) {
    for (const modem::DecodedLine& line : lines) {
        text += line.text;
        text += "\r\n";
    }
}

// "0:04:12", hours:minutes:seconds from the start of the audio.
std::string Offset(double seconds) {
    const auto whole = static_cast<long long>(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text;
}

RecordingDecode Decode(const std::string& path, const DecodeProgress& progress) {
    RecordingDecode decode;
    auto audio = AudioFile::Open(path, decode.error);
    if (!audio) {
        return decode;
    }
    modem::RttyReceiver receiver(audio->sampleRate());
    RecordingText result;
    std::vector<float> block(kBlockFrames);
    std::int64_t done = 0;
    bool heard = false;  // anything but digital silence and damage
    for (;;) {
        const std::size_t count = audio->Read(block);
        if (count == 0) {
            break;
        }
        for (std::size_t i = 0; i < count && !heard; ++i) {
            heard = std::abs(block[i]) > 1e-6f && std::abs(block[i]) <= modem::kLoudestSample;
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
            decode.error = FileError{kDecode, path, "cancelled"};
            return decode;
        }
    }
    if (done == 0 && audio->endedEarly()) {
        decode.error = FileError{"read the recording", path, *audio->endedEarly()};
        return decode;
    }
    if (progress && !progress(1.0)) {
        decode.cancelled = true;
        decode.error = FileError{kDecode, path, "cancelled"};
        return decode;
    }
    receiver.Finish();
    Append(result.text, receiver.TakeLines());
    result.telemetryLines = receiver.telemetryLines();
    result.withheldLines = receiver.withheldLines();
    result.seconds = static_cast<double>(done) / audio->sampleRate();
    AudioDamage& damage = result.damage;
    if (audio->endedEarly()) {
        damage.endedEarly = audio->endedEarly();
        damage.end = result.seconds;
    }
    const modem::InputDamage bad = receiver.damage();
    damage.badSamples = bad.samples;
    damage.firstBadSample = static_cast<double>(bad.first) / audio->sampleRate();
    damage.lastBadSample = static_cast<double>(bad.last) / audio->sampleRate();
    if (result.telemetryLines + result.withheldLines == 0) {
        const bool allBad = bad.samples == done;
        std::string reason =
            allBad ? std::string("it holds no usable audio: every sample is damaged ") + kBadSamples
            : heard ? "no telemetry line was heard"
                    : "it holds only silence";
        AudioDamage more = damage;
        more.badSamples = allBad ? 0 : more.badSamples;  // told already
        if (more.any()) {
            reason += "; " + DamageText(more);
        }
        decode.error = FileError{"find telemetry in", path, reason};
        return decode;
    }
    decode.result = std::move(result);
    return decode;
}

}  // namespace

std::string DamageText(const AudioDamage& damage) {
    std::string text;
    if (damage.endedEarly) {
        text = *damage.endedEarly + ": decoded up to " + Offset(damage.end);
    }
    if (damage.badSamples > 0) {
        text += text.empty() ? "" : "; ";
        text += damage.badSamples == 1
                    ? std::string("1 sample is damaged ") + kBadSamples + " at " +
                          Offset(damage.firstBadSample)
                    : std::to_string(damage.badSamples) + " samples are damaged " + kBadSamples +
                          " from " + Offset(damage.firstBadSample) + " to " +
                          Offset(damage.lastBadSample);
    }
    return text;
}

RecordingDecode DecodeRecording(const std::string& path, const DecodeProgress& progress) {
    // Whatever fails on the way is told as a reason, never thrown out of a worker thread.
    RecordingDecode failed;
    try {
        return Decode(path, progress);
    } catch (const std::bad_alloc&) {
        failed.error = FileError{kDecode, path, "not enough memory"};
    } catch (const std::exception& error) {
        failed.error = FileError{kDecode, path, error.what()};
    }
    return failed;
}

}  // namespace skellan::recording
