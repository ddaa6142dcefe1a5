#include "skellan/recording/decode_recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "skellan/modem/rtty_receiver.h"
#include "skellan/recording/audio_file.h"
#include "skellan/telemetry/receive_prefix.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan::recording {
namespace {

constexpr std::size_t kBlockFrames = 8192;
constexpr const char* kDecode = "decode the recording";
constexpr const char* kBadSamples = "(not a number, infinite or beyond a million times full scale)";

void Append(std::string& text, const std::vector<modem::DecodedLine>& lines, UtcSeconds start) {
    for (const modem::DecodedLine& line : lines) {
        text += FormatReceivePrefix(start, line.endSeconds);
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

// One way of hearing the recording: a channel, or both added.
struct Listener {
    Listener(double sampleRate, UtcSeconds start) : receiver(sampleRate), start(start) {}
    modem::RttyReceiver receiver;
    UtcSeconds start;
    std::string text;

    void Push(std::span<const float> samples) {
        receiver.Push(samples);
        Append(text, receiver.TakeLines(), start);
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

RecordingDecode Decode(const std::string& path, const DecodeProgress& progress) {
    RecordingDecode decode;
    auto audio = AudioFile::Open(path, decode.error);
    if (!audio) {
        return decode;
    }
    // Of a stereo recording each channel and their sum are heard, and the one that hears the
    // most is kept: the signal may be on one channel only, or inverted on the other, so
    // that the sum cancels it. While the channels are the same, one listener is enough.
    UtcSeconds start = UtcTimeInText(audio->dateTag());
    if (start == kNoTime) {
        start = UtcTimeInText(std::filesystem::path(path).filename().string());
    }
    std::vector<std::unique_ptr<Listener>> listeners;
    listeners.push_back(std::make_unique<Listener>(audio->sampleRate(), start));
    RecordingText result;
    std::vector<float> left(kBlockFrames);
    std::vector<float> right(kBlockFrames);
    std::vector<float> sum(kBlockFrames);
    std::int64_t done = 0;
    bool heard = false;  // anything but digital silence and damage
    for (;;) {
        const std::size_t count = audio->ReadTwo(left, right);
        if (count == 0) {
            break;
        }
        for (std::size_t i = 0; i < count && !heard; ++i) {
            for (const float sample : {left[i], right[i]}) {
                heard |= std::abs(sample) > 1e-6f && std::abs(sample) <= modem::kLoudestSample;
            }
        }
        // Compared as bits, so that damage (not a number) compares too.
        if (listeners.size() == 1 &&
            std::memcmp(left.data(), right.data(), count * sizeof(float)) != 0) {
            listeners.push_back(std::make_unique<Listener>(audio->sampleRate(), start));
            listeners.push_back(std::make_unique<Listener>(audio->sampleRate(), start));
        }
        listeners[0]->Push(std::span<const float>(left.data(), count));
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
    Listener* best = nullptr;
    for (const std::unique_ptr<Listener>& listener : listeners) {
        listener->receiver.Finish();
        Append(listener->text, listener->receiver.TakeLines(), start);
        if (best == nullptr || listener->BetterThan(*best)) {
            best = listener.get();
        }
    }
    result.text = std::move(best->text);
    result.start = start;
    result.telemetryLines = best->receiver.telemetryLines();
    result.withheldLines = best->receiver.withheldLines();
    result.seconds = static_cast<double>(done) / audio->sampleRate();
    AudioDamage& damage = result.damage;
    if (audio->endedEarly()) {
        damage.endedEarly = audio->endedEarly();
        damage.end = result.seconds;
    }
    // The sum has the damage of either channel.
    const modem::InputDamage bad = listeners.back()->receiver.damage();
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
