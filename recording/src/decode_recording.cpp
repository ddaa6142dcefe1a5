#include "skellan/recording/decode_recording.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "skellan/modem/rtty_receiver.h"
#include "skellan/recording/audio_file.h"
#include "skellan/telemetry/receive_prefix.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan::recording {
namespace {

constexpr std::size_t kBlockFrames = 8192;
// Once one way of hearing a stereo recording has heard this many lines, a way that heard
// fewer than half as many stops listening: the signal is not there, or the sum cancels it.
// Each way costs as much as a mono recording.
constexpr std::int64_t kLinesToChoose = 6;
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
    bool listening = true;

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
    std::int64_t lines() const { return receiver.telemetryLines() + receiver.withheldLines(); }
};

// Samples that were no audio, as the receiver counts them, over what the recording's
// listeners hear together (one channel while the two are alike, then their sum: the sum has
// the damage of either channel).
void CountDamage(std::span<const float> samples, std::int64_t first, modem::InputDamage& bad) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!(std::abs(samples[i]) <= modem::kLoudestSample)) {
            const std::int64_t at = first + static_cast<std::int64_t>(i);
            bad.first = bad.samples++ == 0 ? at : bad.first;
            bad.last = at;
        }
    }
}

// A way of hearing that heard clearly less than another stops: it would not be chosen.
// `listeners` are the left channel, the right and their sum.
void StopTheDeaf(const std::vector<std::unique_ptr<Listener>>& listeners) {
    std::int64_t most = 0;
    for (const std::unique_ptr<Listener>& listener : listeners) {
        most = std::max(most, listener->listening ? listener->lines() : 0);
    }
    if (most < kLinesToChoose) {
        return;
    }
    for (const std::unique_ptr<Listener>& listener : listeners) {
        if (2 * listener->lines() < most) {
            listener->listening = false;
        }
    }
    // A channel that hears nothing has no signal: the sum is then the other channel's signal
    // with both channels' noise, 3 dB worse. Unless it heard more so far, it stops too (where
    // it heard as much, the channel is chosen anyway).
    Listener& sum = *listeners[2];
    const bool oneDeaf = !listeners[0]->listening || !listeners[1]->listening;
    const std::int64_t channelMost = std::max(listeners[0]->listening ? listeners[0]->lines() : 0,
                                              listeners[1]->listening ? listeners[1]->lines() : 0);
    if (oneDeaf && sum.listening && sum.lines() <= channelMost) {
        sum.listening = false;
    }
}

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
    modem::InputDamage bad;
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
        if (listeners.size() == 1) {
            CountDamage(std::span<const float>(left.data(), count), done, bad);
            listeners[0]->Push(std::span<const float>(left.data(), count));
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                sum[i] = (left[i] + right[i]) / 2;
            }
            CountDamage(std::span<const float>(sum.data(), count), done, bad);
            const std::vector<float>* heardBy[] = {&left, &right, &sum};
            for (std::size_t way = 0; way < listeners.size(); ++way) {
                if (listeners[way]->listening) {
                    listeners[way]->Push(std::span<const float>(heardBy[way]->data(), count));
                }
            }
            StopTheDeaf(listeners);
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
        if (!listener->listening) {
            continue;
        }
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
