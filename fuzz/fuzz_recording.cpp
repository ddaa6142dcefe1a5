// Decodes arbitrary bytes as a recording, as the program opens one: written to a file, read
// by the recording reader (whatever libsndfile knows by its contents: WAV, FLAC, Ogg, MP3,
// AIFF and the rest) and heard by the receiver; or, a share of the inputs, taken as samples
// straight into the receiver at a rate the input chooses. Whatever the bytes, a decode ends
// with a result or with an error that names the file, never both; a result's lines, counts
// and damage agree with each other; the reader's mono mix is the mean of its two channels;
// and the receiver's lines are what it says they are.
//
// Input: byte 0 chooses the way (below) and the reader's block size, the rest is the file or
// the samples. The receiver's work is bounded: a decode is cancelled once kMostBlocks blocks
// have been read, and at most kMostSamples samples go into the receiver directly, so that a
// small compressed file of an hour's silence costs no more than a short one.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skellan/modem/rtty_receiver.h"
#include "skellan/recording/audio_file.h"
#include "skellan/recording/decode_recording.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/receive_prefix.h"

namespace {

using skellan::recording::AudioFile;

// DecodeRecording reads 8192 frames a block and tells its progress after each.
constexpr int kMostBlocks = 6;
constexpr std::size_t kMostSamples = std::size_t{1} << 16;
constexpr std::size_t kMostFramesRead = std::size_t{1} << 16;
constexpr double kLongestCharacter = 7.5 / 41.5;  // seconds, at the lowest rate followed

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

const std::string& Path() {
    static const std::string path = [] {
        // In memory where there is such a folder.
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string folder =
            std::string(base) + "/skellan-fuzz-recording-" + std::to_string(getpid());
        const std::string command = "mkdir -p '" + folder + "'";
        Check(std::system(command.c_str()) == 0, "temporary folder");
        return folder + "/pass.wav";
    }();
    return path;
}

void WriteFile(std::string_view bytes) {
    std::FILE* file = std::fopen(Path().c_str(), "wb");
    Check(file != nullptr, "temporary file");
    Check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "temporary file");
    std::fclose(file);
}

// A line of sixty columns as the receiver lets a telemetry line through: ten groups of a
// hyphen, the row digit, the group's own digit and three digits.
bool TelemetryColumns(std::string_view text) {
    if (text.size() != 60 || text[1] < '0' || text[1] > '5') {
        return false;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t g = 0; g < 10; ++g) {
        const std::string_view group = text.substr(6 * g, 6);
        if (group[0] != '-' || group[1] != text[1] || group[2] != static_cast<char>('0' + g) ||
            !digit(group[3]) || !digit(group[4]) || !digit(group[5])) {
            return false;
        }
    }
    return true;
}

// Whether a log reader takes the line as a complete telemetry line.
bool Complete(std::string_view line) {
    skellan::UtcSeconds time;
    return skellan::IsCompleteLine(
        skellan::LineColumns(skellan::AfterReceivePrefix(line, time)).text());
}

void CheckLines(const std::vector<skellan::modem::DecodedLine>& lines, double seconds,
                std::int64_t& telemetry, std::int64_t& withheld) {
    using skellan::modem::LineKind;
    double last = 0;
    for (const skellan::modem::DecodedLine& line : lines) {
        Check(line.text.find_first_of("\r\n") == std::string::npos, "a line end inside a line");
        // A character that the audio's end cut off ended on the air after it.
        Check(line.endSeconds >= last && line.endSeconds <= seconds + kLongestCharacter,
              "line end time");
        last = line.endSeconds;
        switch (line.kind) {
            case LineKind::kTelemetry:
                ++telemetry;
                Check(TelemetryColumns(line.text), "a telemetry line as it should be");
                Check(Complete(line.text), "a telemetry line the log reader takes");
                break;
            case LineKind::kWithheld:
                ++withheld;
                // A telemetry line in doubt, or chatter that looked like one.
                Check(line.text[0] == skellan::modem::kWithheldMark && !Complete(line.text),
                      "a withheld line the log reader passes by");
                break;
            case LineKind::kText:
                // Chatter never passes for a telemetry line.
                Check(!Complete(line.text), "chatter that a log reader takes as telemetry");
                break;
        }
    }
}

// The whole way, as the program decodes a recording.
void DecodeFile() {
    int blocks = 0;
    const skellan::recording::RecordingDecode decode =
        skellan::recording::DecodeRecording(Path(), [&](double fraction) {
            Check(fraction >= 0 && fraction <= 1, "progress fraction");
            return ++blocks <= kMostBlocks;
        });
    Check(decode.result.has_value() != decode.error.has_value(), "a result or an error");
    if (decode.error) {
        Check(decode.error->path == Path(), "the error names the file");
        Check(!decode.error->reason.empty(), "the error gives a reason");
        Check(decode.cancelled == (decode.error->reason == "cancelled"), "cancelled");
        return;
    }
    Check(!decode.cancelled, "cancelled with a result");
    const skellan::recording::RecordingText& result = *decode.result;
    Check(result.telemetryLines + result.withheldLines > 0, "a result holds telemetry");
    Check(std::isfinite(result.seconds) && result.seconds > 0, "the audio's length");
    Check(result.text.size() >= 2 && result.text.ends_with("\r\n"), "the text ends its lines");
    std::int64_t lines = 0;
    for (std::size_t at = 0; (at = result.text.find('\n', at)) != std::string::npos; ++at) {
        Check(at > 0 && result.text[at - 1] == '\r', "every line ended by CR LF");
        ++lines;
    }
    Check(lines >= result.telemetryLines + result.withheldLines, "the text holds its lines");
    Check(std::count(result.text.begin(), result.text.end(), '\r') == lines, "a lone CR");
    const skellan::recording::AudioDamage& damage = result.damage;
    Check(damage.badSamples >= 0, "damage count");
    if (damage.badSamples > 0) {
        Check(damage.firstBadSample >= 0 && damage.firstBadSample <= damage.lastBadSample &&
                  damage.lastBadSample < result.seconds,
              "where the damage is");
    }
    if (damage.endedEarly) {
        Check(damage.end == result.seconds, "where the audio ended");
    }
    Check(skellan::recording::DamageText(damage).empty() == !damage.any(), "damage text");
}

// The reader by itself: blocks of a size the input chooses, the mono mix against the two
// channels apart.
void ReadFile(std::size_t block) {
    std::optional<skellan::FileError> error;
    const std::unique_ptr<AudioFile> mono = AudioFile::Open(Path(), error);
    if (!mono) {
        Check(error.has_value() && error->path == Path(), "an error that names the file");
        return;
    }
    Check(!error, "an error with a file");
    Check(!skellan::modem::SampleRateProblem(mono->sampleRate()), "a rate the receiver reads");
    Check(mono->channels() >= 1, "channels");
    const std::unique_ptr<AudioFile> two = AudioFile::Open(Path(), error);
    Check(two != nullptr, "opens again");
    std::vector<float> mixed(block), left(block), right(block);
    std::size_t total = 0;
    for (;;) {
        const std::size_t got = mono->Read(mixed);
        const std::size_t gotTwo = two->ReadTwo(left, right);
        Check(got <= block && got == gotTwo, "the same frames either way");
        Check(got == 0 || !mono->endedEarly(), "an early end told before the end");
        for (std::size_t i = 0; i < got; ++i) {
            if (mono->channels() <= 2) {
                const float mean = mono->channels() == 1 ? left[i] : (left[i] + right[i]) / 2;
                Check(mixed[i] == mean || (std::isnan(mixed[i]) && std::isnan(mean)),
                      "the mono mix of one or two channels");
            }
            if (mono->channels() == 1) {
                Check(std::memcmp(&left[i], &right[i], sizeof(float)) == 0,
                      "a mono file's one channel on both sides");
            }
        }
        total += got;
        if (got == 0) {
            Check(mono->Read(mixed) == 0, "read again after the end");
            Check(mono->endedEarly() == two->endedEarly(), "the same end either way");
            if (mono->frames() >= 0 && total < static_cast<std::size_t>(mono->frames())) {
                Check(mono->endedEarly().has_value(), "an early end untold");
            }
            return;
        }
        if (total >= kMostFramesRead) {
            return;
        }
    }
}

// Samples straight into the receiver: the first byte chooses the rate, the second how the
// bytes are samples and how often they repeat, the third the block size.
void Receive(std::string_view data) {
    if (data.size() < 4) {
        return;
    }
    static const double kRates[] = {8000,  8001,  11025, 12000, 15999,  16000,
                                    22050, 44100, 48000, 96000, 191999, 384000};
    const double rate = kRates[static_cast<unsigned char>(data[0]) % std::size(kRates)];
    const int kind = static_cast<unsigned char>(data[1]) % 3;
    const int repeats = 1 + static_cast<unsigned char>(data[1]) / 3 % 16;
    const std::size_t block = 1 + (std::size_t{1} << (static_cast<unsigned char>(data[2]) % 14)) +
                              static_cast<unsigned char>(data[2]) / 14;
    data.remove_prefix(3);
    std::vector<float> samples;
    const std::size_t width = kind == 0 ? 4 : kind == 1 ? 2 : 1;
    for (std::size_t at = 0; at + width <= data.size(); at += width) {
        if (kind == 0) {
            float sample;
            std::memcpy(&sample, data.data() + at, sizeof sample);
            samples.push_back(sample);
        } else if (kind == 1) {
            std::int16_t sample;
            std::memcpy(&sample, data.data() + at, sizeof sample);
            samples.push_back(static_cast<float>(sample) / 32768.0f);
        } else {
            samples.push_back(static_cast<float>(static_cast<unsigned char>(data[at]) - 128) /
                              128.0f);
        }
    }
    const std::size_t once = samples.size();
    for (int r = 1; r < repeats && samples.size() < kMostSamples; ++r) {
        samples.insert(samples.end(), samples.begin(),
                       samples.begin() + static_cast<std::ptrdiff_t>(once));
    }
    samples.resize(std::min(samples.size(), kMostSamples));

    skellan::modem::RttyReceiver receiver(rate);
    std::vector<skellan::modem::DecodedLine> lines;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < samples.size(); at += block) {
        receiver.Push(
            std::span<const float>(samples).subspan(at, std::min(block, samples.size() - at)));
        const skellan::modem::ReceiverLock lock = receiver.lock();
        Check(std::isfinite(lock.markHz) && std::isfinite(lock.spaceHz) &&
                  std::isfinite(lock.baud) && lock.quality >= 0 && lock.quality <= 1,
              "the lock");
        if (lock.locked) {
            Check(std::abs(std::abs(lock.markHz - lock.spaceHz) - 850) < 1, "the shift");
        }
        for (auto& line : receiver.TakeLines()) {
            lines.push_back(std::move(line));
        }
        for (const auto& c : receiver.TakeCharacters()) {
            Check(c.confidence >= 0 && c.confidence <= 1, "a character's confidence");
            ++characters;
        }
    }
    receiver.Finish();
    for (auto& line : receiver.TakeLines()) {
        lines.push_back(std::move(line));
    }
    std::int64_t telemetry = 0, withheld = 0;
    CheckLines(lines, static_cast<double>(samples.size()) / rate, telemetry, withheld);
    Check(telemetry == receiver.telemetryLines(), "the telemetry line count");
    Check(withheld == receiver.withheldLines(), "the withheld line count");

    std::int64_t damaged = 0, first = -1, last = -1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!(std::abs(samples[i]) <= skellan::modem::kLoudestSample)) {
            first = damaged++ == 0 ? static_cast<std::int64_t>(i) : first;
            last = static_cast<std::int64_t>(i);
        }
    }
    const skellan::modem::InputDamage damage = receiver.damage();
    Check(damage.samples == damaged && damage.first == first && damage.last == last,
          "the damage counted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
        case 1:
            WriteFile(bytes);
            DecodeFile();
            break;
        case 2:
            WriteFile(bytes);
            ReadFile(std::size_t{1} << (data[0] / 4 % 15));
            break;
        default:
            Receive(bytes);
            break;
    }
    return 0;
}
