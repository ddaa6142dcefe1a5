/*
 * Tests for DecodeRecording: each test writes a synthetic teleprinter pass, a hand-built WAV or a
 * damaged file into a temporary directory, decodes it, and checks the returned RecordingDecode. A
 * good recording must give back the sent text, the count of telemetry lines heard and withheld,
 * and the length in seconds. A bad recording must give an error that names the path, the action
 * that failed and part of the reason. The remaining tests cover files cut short, files with
 * damaged samples, the progress callback, cancellation, stereo layouts and odd channel counts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pass_generator.h"
#include "skellan/recording/decode_recording.h"
#include "test_support.h"

namespace skellan::recording {
namespace {

using test::AudioFormat;

// A lead of RY pairs, one telemetry line of ten groups, then a short line of chatter. Decoding it
// must yield exactly one telemetry line and no withheld line.
const std::string kText =
    "RYRYRYRYRY\r\n-20499-21818-22814-23828-24837-25507-26821-27812-28832-29843\r\nQRM\r\n";

// Renders kText at `sampleRate` at 12 dB SNR. TwoLinePass uses the same tone pair, so both texts
// are heard the same way.
std::vector<float> Pass(double sampleRate) {
    test::FskSettings settings;
    settings.sampleRate = sampleRate;
    settings.markHz = 1445;
    settings.spaceHz = 2295;
    settings.snrDb = 12;
    return test::Modulate(test::TeleprinterCodes(kText), settings);
}

struct FormatCase {
    const char* name;
    AudioFormat format;
    int channels;
    double sampleRate;
};

class RecordingFormat : public testing::TestWithParam<FormatCase> {};

// The extension follows the format, so each case's file is named like the kind of audio it holds.
// The decoded length must match the air time of the sent codes to within 0.01 s at every rate.
TEST_P(RecordingFormat, DecodesTheSentText) {
    const FormatCase& c = GetParam();
    const test::TempDir dir;
    const std::string path =
        dir.File(std::string("pass.") + (c.format == AudioFormat::kFlac  ? "flac"
                                         : c.format == AudioFormat::kOgg ? "ogg"
                                                                         : "wav"));
    ASSERT_TRUE(test::WriteAudio(path, Pass(c.sampleRate), c.sampleRate, c.format, c.channels));
    const RecordingDecode decode = DecodeRecording(path);
    ASSERT_FALSE(decode.error) << decode.error->Message();
    ASSERT_TRUE(decode.result);
    EXPECT_EQ(test::WithoutReceivePrefixes(decode.result->text), kText);
    EXPECT_EQ(decode.result->telemetryLines, 1);
    EXPECT_EQ(decode.result->withheldLines, 0);
    EXPECT_NEAR(decode.result->seconds, test::AirSeconds(test::TeleprinterCodes(kText).size(), {}),
                0.01);
}

// The cases cover 8-, 16-, 24- and 32-bit PCM, float WAV at 96 kHz, stereo FLAC at 48 kHz and Ogg
// Vorbis at 16 kHz.
INSTANTIATE_TEST_SUITE_P(
    Formats, RecordingFormat,
    testing::Values(FormatCase{"Wav8Bit", AudioFormat::kWavPcm8, 1, 8000},
                    FormatCase{"Wav16BitStereo", AudioFormat::kWavPcm16, 2, 8000},
                    FormatCase{"Wav24Bit22k", AudioFormat::kWavPcm24, 1, 22050},
                    FormatCase{"Wav32Bit", AudioFormat::kWavPcm32, 1, 8000},
                    FormatCase{"WavFloat96k", AudioFormat::kWavFloat, 1, 96000},
                    FormatCase{"FlacStereo48k", AudioFormat::kFlac, 2, 48000},
                    FormatCase{"OggVorbis", AudioFormat::kOgg, 1, 16000}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Of a stereo recording the channel (or the sum) that carries the signal is decoded: the
// signal may be on one channel only, with noise on the other, or the other channel may be
// the first inverted, so that the sum is silence.
// Long enough that the ways of hearing that hear nothing stop before the end.
TEST(DecodeRecording, HearsTheSignalOnEitherChannelOrInvertedOnOne) {
    std::string text = "RYRYRYRYRY\r\n";
    for (int line = 0; line < 9; ++line) {
        text += "-20499-21818-22814-23828-24837-25507-26821-27812-28832-29843\r\n";
    }
    text += "QRM\r\n";
    // Each layout is rendered to two channels with Render and written as float WAV. The mode is
    // printed as an int, so a failure shows which layout lost the text.
    for (const auto mode :
         {test::StereoMode::kLeftOnly, test::StereoMode::kRightOnly, test::StereoMode::kInverted}) {
        test::FskSettings settings;
        settings.markHz = 1445;
        settings.spaceHz = 2295;
        settings.snrDb = 6;
        settings.stereo = mode;
        const test::TempDir dir;
        const std::string path = dir.File("stereo.wav");
        ASSERT_TRUE(test::WriteStereo(path, test::Render(test::TeleprinterCodes(text), settings),
                                      8000, AudioFormat::kWavFloat));
        const RecordingDecode decode = DecodeRecording(path);
        ASSERT_TRUE(decode.result) << static_cast<int>(mode);
        EXPECT_EQ(test::WithoutReceivePrefixes(decode.result->text), text)
            << static_cast<int>(mode);
    }
}

// The callback receives fractions of the work done. Returning true lets the decode go on. A
// finished decode must report at least three fractions, in non-decreasing order, ending at exactly
// 1.0.
TEST(DecodeRecording, TellsProgressAndCanBeCancelled) {
    const test::TempDir dir;
    const std::string path = dir.File("pass.wav");
    ASSERT_TRUE(test::WriteAudio(path, Pass(8000), 8000, AudioFormat::kWavPcm16));
    std::vector<double> fractions;
    const RecordingDecode done = DecodeRecording(path, [&](double f) {
        fractions.push_back(f);
        return true;
    });
    ASSERT_TRUE(done.result);
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    int calls = 0;
    // The callback returns true on its first call and false on its second (++calls < 2). The
    // decode must then stop, mark itself cancelled, give no result, and still give an error naming
    // the path. `calls` equal to 2 shows the callback is not called again after it refused.
    const RecordingDecode cancelled = DecodeRecording(path, [&](double) { return ++calls < 2; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(cancelled.result);
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->path, path);
    EXPECT_EQ(calls, 2);
}

// `make` builds whatever sits at the path; for Missing it does nothing, so no file exists.
// `action` is compared in full, while `reason` and `notSaid` are only searched for in the reason.
struct BadFile {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* action;
    const char* reason;             // part of the reason
    const char* notSaid = nullptr;  // what the reason must not say
};

// The fixed seed 9 makes the noise the same on every run, so the NoiseOnly case cannot pass or
// fail by chance.
std::vector<float> Noise(std::size_t count, float sigma) {
    std::mt19937 random(9);
    std::normal_distribution<float> noise(0, sigma);
    std::vector<float> samples(count);
    for (float& sample : samples) {
        sample = noise(random);
    }
    return samples;
}

// A float WAV file with any rate and channel count in its header, as a damaged or strange
// one may have; the samples are written as they are.
std::string FloatWav(std::uint32_t rate, std::uint16_t channels,
                     const std::vector<float>& samples) {
    // Builds the 44-byte float WAV header by hand, so a test can write header values that a normal
    // writer would refuse. Each sample takes 4 bytes, and a frame takes 4 bytes per channel.
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(4 * channels);
    std::string bytes = "RIFF";
    // Writes `value` little-endian, low byte first, in `size` bytes; for example, put(16, 4)
    // appends 10 00 00 00.
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    // The RIFF size counts everything after itself: 4 bytes of "WAVE", 24 of the fmt chunk and 8
    // of the data chunk header, which is 36, plus the data.
    put(36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(3, 2);  // IEEE float
    put(channels, 2);
    put(rate, 4);
    put(rate * blockAlign, 4);
    put(blockAlign, 2);
    put(32, 2);
    bytes += "data";
    put(dataBytes, 4);
    // The float samples are appended as raw bytes in the machine's own representation.
    bytes.append(reinterpret_cast<const char*>(samples.data()), dataBytes);
    return bytes;
}

// The file holds 8000 samples of one constant `value`, spread over however many channels the
// header declares.
std::function<void(const std::string&)> WavWith(std::uint32_t rate, std::uint16_t channels,
                                                float value = 0.1f) {
    return [=](const std::string& p) {
        test::WriteFile(p, FloatWav(rate, channels, std::vector<float>(8000, value)));
    };
}

// A recording of `format` holding Pass(8000), cut to its first `keep` bytes.
std::function<void(const std::string&)> CutTo(AudioFormat format, std::size_t keep) {
    // The whole file is written beside the target with a ".whole" suffix, and only its first
    // `keep` bytes are copied to `p`. For 16-bit WAV, keeping 44 bytes leaves just the standard
    // header.
    return [=](const std::string& p) {
        const std::string whole = p + ".whole";
        test::WriteAudio(whole, Pass(8000), 8000, format);
        test::WriteFile(p, test::ReadFile(whole).substr(0, keep));
    };
}

class BadRecording : public testing::TestWithParam<BadFile> {};

// Every case uses the name pass.wav whatever its content, so the error cannot rest on the
// extension. The path must appear both in the error's path field and in its full message.
TEST_P(BadRecording, GivesAClearErrorNamingTheFile) {
    const BadFile& bad = GetParam();
    const test::TempDir dir;
    const std::string path = dir.File("pass.wav");
    bad.make(path);
    const RecordingDecode decode = DecodeRecording(path);
    EXPECT_FALSE(decode.result);
    EXPECT_FALSE(decode.cancelled);
    ASSERT_TRUE(decode.error);
    EXPECT_EQ(decode.error->path, path);
    EXPECT_EQ(decode.error->action, bad.action);
    EXPECT_NE(decode.error->reason.find(bad.reason), std::string::npos) << decode.error->reason;
    if (bad.notSaid != nullptr) {
        EXPECT_EQ(decode.error->reason.find(bad.notSaid), std::string::npos)
            << decode.error->reason;
    }
    EXPECT_NE(decode.error->Message().find(path), std::string::npos);
}

// Failures found before any audio is decoded report the action "read the recording". Files that
// are read but yield nothing (the lowest rate, damaged samples, silence, noise) report "find
// telemetry in".
INSTANTIATE_TEST_SUITE_P(
    Files, BadRecording,
    testing::Values(
        BadFile{"Missing", [](const std::string&) {}, "read the recording", "No such file"},
        BadFile{"Empty", [](const std::string& p) { test::WriteFile(p, ""); }, "read the recording",
                "empty"},
        // A pipe with no writer would block the program for good if it were opened to read.
        BadFile{"Pipe", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "read the recording",
                "not a regular file"},
        BadFile{"NotAudio",
                [](const std::string& p) { test::WriteFile(p, "-00468-01821-02817\r\nhello\r\n"); },
                "read the recording", "not an audio file"},
        BadFile{"HeaderOnly",
                [](const std::string& p) { test::WriteAudio(p, {}, 8000, AudioFormat::kWavPcm16); },
                "read the recording", "no audio"},
        // Cut short before any audio: a recorder that crashed at once.
        BadFile{"CutShortBeforeItsAudioWav", CutTo(AudioFormat::kWavPcm16, 44),
                "read the recording", "cut short (truncated)"},
        BadFile{"CutShortBeforeItsAudioFlac", CutTo(AudioFormat::kFlac, 200), "read the recording",
                "cut short (truncated)"},
        BadFile{"CutShortBeforeItsAudioOgg", CutTo(AudioFormat::kOgg, 3000), "read the recording",
                "cut short (truncated)"},
        BadFile{"CutShortBeforeItsAudioMp3", CutTo(AudioFormat::kMp3, 300), "read the recording",
                "cut short (truncated)"},
        // Nothing tells how long it should be; the library would say it is no regular file.
        BadFile{"Mp3CutInAFirstFrameWithoutItsLength",
                [](const std::string& p) {
                    // The "Xing" tag must lie within the 100 bytes kept. If it did not, find would
                    // give npos and replace would throw std::out_of_range.
                    CutTo(AudioFormat::kMp3, 100)(p);
                    std::string bytes = test::ReadFile(p);
                    bytes.replace(bytes.find("Xing"), 4, "Xang");
                    test::WriteFile(p, bytes);
                },
                "read the recording", "not an audio file that can be read", "regular file"},
        // Rates the receiver cannot read, and channel counts no recorder writes.
        BadFile{"RateOfOneHertz", WavWith(1, 1), "read the recording",
                "sample rate 1 Hz: Skellan reads recordings of 8 kHz or more"},
        BadFile{"RateOf727Hertz", WavWith(727, 1), "read the recording",
                "sample rate 727 Hz: Skellan reads recordings of 8 kHz or more"},
        BadFile{"RateJustTooLow", WavWith(7999, 2), "read the recording",
                "sample rate 7999 Hz: Skellan reads recordings of 8 kHz or more"},
        // The lowest rate the receiver reads is read on.
        BadFile{"LowestRate", WavWith(8000, 1), "find telemetry in", "no telemetry line was heard"},
        BadFile{"RateOfTwoGigahertz", WavWith(2000000000, 1), "read the recording",
                "sample rate 2000000000 Hz: Skellan reads recordings of 384 kHz or less"},
        BadFile{"RateOfZero", WavWith(0, 1), "read the recording", "not an audio file"},
        BadFile{"RateOfAllOnes", WavWith(0xFFFFFFFF, 1), "read the recording", "not an audio file"},
        BadFile{"NoChannels", WavWith(8000, 0), "read the recording", "not an audio file"},
        BadFile{"TooManyChannels", WavWith(8000, 65535), "read the recording", "not an audio file"},
        // Samples that are no audio at all.
        BadFile{"NothingButNotANumber", WavWith(8000, 1, std::numeric_limits<float>::quiet_NaN()),
                "find telemetry in",
                "it holds no usable audio: every sample is damaged (not a number, infinite or "
                "beyond a million times full scale)"},
        BadFile{"NothingButInfinity", WavWith(8000, 1, -std::numeric_limits<float>::infinity()),
                "find telemetry in", "it holds no usable audio"},
        BadFile{"NothingButHuge", WavWith(8000, 1, 1e30f), "find telemetry in",
                "it holds no usable audio"},
        BadFile{"SilenceWithADamagedSample",
                [](const std::string& p) {
                    // Three seconds of silence with one NaN at sample 16000, which at 8000 Hz is 2
                    // s in; the reason must give that time as 0:00:02.
                    std::vector<float> samples(8000 * 3, 0.0f);
                    samples[8000 * 2] = std::numeric_limits<float>::quiet_NaN();
                    test::WriteFile(p, FloatWav(8000, 1, samples));
                },
                "find telemetry in",
                "it holds only silence; 1 sample is damaged (not a number, infinite or beyond a "
                "million times full scale) at 0:00:02"},
        BadFile{"Silence",
                [](const std::string& p) {
                    // Twenty seconds of exact zeros must be reported as silence rather than as a
                    // lack of telemetry.
                    test::WriteAudio(p, std::vector<float>(8000 * 20, 0.0f), 8000,
                                     AudioFormat::kWavPcm16);
                },
                "find telemetry in", "silence"},
        BadFile{"NoiseOnly",
                [](const std::string& p) {
                    // Twenty seconds of Gaussian noise with sigma 0.1 must yield no telemetry
                    // line.
                    test::WriteAudio(p, Noise(8000 * 20, 0.1f), 8000, AudioFormat::kWavPcm16);
                },
                "find telemetry in", "no telemetry"}),
    [](const testing::TestParamInfo<BadFile>& info) { return info.param.name; });

// Rates a damaged or hand-made header may hold, each refused with its own number before any
// audio is decoded.
TEST(DecodeRecording, RefusesEveryLowRateWithItsNumber) {
    // The same path is rewritten for each rate from 1 to 730 Hz, each file holding 64 samples. The
    // reason is compared in full, so the stated rate must be exactly the header's value.
    const test::TempDir dir;
    const std::string path = dir.File("pass.wav");
    const std::vector<float> samples(64, 0.1f);
    for (std::uint32_t rate = 1; rate <= 730; ++rate) {
        test::WriteFile(path, FloatWav(rate, 1, samples));
        const RecordingDecode decode = DecodeRecording(path);
        ASSERT_TRUE(decode.error) << rate;
        EXPECT_EQ(decode.error->reason, "sample rate " + std::to_string(rate) +
                                            " Hz: Skellan reads recordings of 8 kHz or more");
    }
}

const std::string kLine2 = "-30501-31412-32713-33834-34615-35516-36417-37318-38219-39120";
// The first pass text, then chatter, then a second telemetry line. A cut placed in the chatter
// keeps the first line and loses the second.
const std::string kTwoLines = kText + "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890 " +
                              "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG\r\n" + kLine2 + "\r\n";

std::vector<float> TwoLinePass() {
    test::FskSettings settings;
    settings.markHz = 1445;
    settings.spaceHz = 2295;
    settings.snrDb = 12;
    return test::Modulate(test::TeleprinterCodes(kTwoLines), settings);
}

// Seconds from the start of TwoLinePass() to the middle of the chatter between its lines.
double ChatterMiddle() {
    const std::vector<int> first = test::TeleprinterCodes(kText);
    // Each character is counted as 7.5/45.45, or about 0.165 s. The +50 places the point 50
    // characters past the end of kText, about halfway through the roughly 100 characters of
    // chatter.
    return 1 + (static_cast<double>(first.size()) + 50) * 7.5 / 45.45;
}

std::string Offset(double seconds) {
    // The time is truncated, not rounded, and the hour is always 0: 75.9 s gives "0:01:15". The
    // format is right only below an hour.
    const int whole = static_cast<int>(seconds);
    char text[16];
    std::snprintf(text, sizeof text, "0:%02d:%02d", whole / 60, whole % 60);
    return text;
}

struct CutCase {
    const char* name;
    AudioFormat format;
};

class CutRecording : public testing::TestWithParam<CutCase> {};

// A recorder that crashed or a disk that filled up: what the file holds is decoded, and the
// result says that it was cut short and where, whatever the format.
TEST_P(CutRecording, DecodesWhatItHoldsAndSaysWhereItEnds) {
    // The whole file's bytes are cut at the same fraction of their length as the cut time is of
    // the audio. With share ≈ 0.5, half the bytes are kept.
    const test::TempDir dir;
    const std::string whole = dir.File("whole");
    const std::string path = dir.File("pass");
    const std::vector<float> samples = TwoLinePass();
    ASSERT_TRUE(test::WriteAudio(whole, samples, 8000, GetParam().format));
    const std::string bytes = test::ReadFile(whole);
    const double cut = ChatterMiddle();
    const double share = cut * 8000 / static_cast<double>(samples.size());
    test::WriteFile(
        path, bytes.substr(0, static_cast<std::size_t>(share * static_cast<double>(bytes.size()))));

    const RecordingDecode decode = DecodeRecording(path);
    ASSERT_FALSE(decode.error) << decode.error->Message();
    ASSERT_TRUE(decode.result);
    // Only the part of the text up to kText's length is compared, since whatever chatter was
    // decoded before the cut follows it.
    EXPECT_EQ(test::WithoutReceivePrefixes(decode.result->text).substr(0, kText.size()), kText);
    EXPECT_EQ(decode.result->telemetryLines, 1);
    const AudioDamage& damage = decode.result->damage;
    ASSERT_TRUE(damage.endedEarly);
    EXPECT_EQ(*damage.endedEarly, "the file is cut short (truncated)");
    // The damage end must equal the decoded length. The DamageText check below depends on it,
    // because it prints that end through Offset.
    EXPECT_DOUBLE_EQ(damage.end, decode.result->seconds);
    EXPECT_NEAR(damage.end, cut, 2);  // compressed formats are not cut at an exact time
    EXPECT_EQ(damage.badSamples, 0);
    EXPECT_EQ(DamageText(damage),
              "the file is cut short (truncated): decoded up to " + Offset(damage.end));

    // The whole file is whole.
    const RecordingDecode full = DecodeRecording(whole);
    ASSERT_TRUE(full.result);
    EXPECT_FALSE(full.result->damage.any());
    EXPECT_EQ(full.result->telemetryLines, 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, CutRecording,
                         testing::Values(CutCase{"Wav16Bit", AudioFormat::kWavPcm16},
                                         CutCase{"WavFloat", AudioFormat::kWavFloat},
                                         CutCase{"Flac", AudioFormat::kFlac},
                                         CutCase{"OggVorbis", AudioFormat::kOgg},
                                         CutCase{"Mp3", AudioFormat::kMp3}),
                         [](const testing::TestParamInfo<CutCase>& info) {
                             return info.param.name;
                         });

struct DamagedSample {
    const char* name;
    float value;
    bool damage;  // counted as damage; a loud click that is still a number is not
};

class DamagedRecording : public testing::TestWithParam<DamagedSample> {};

// A sample no recorder gives costs no more than the characters it falls in, and the result
// says how many there were and where.
TEST_P(DamagedRecording, DecodesEveryLineAndSaysWhereTheDamageIs) {
    // The bad samples fall 3.3 s before and 2.2 s after the chatter's middle, which is about 20
    // and 13 characters away. Both lie inside the chatter, so both telemetry lines must still be
    // heard.
    const DamagedSample& bad = GetParam();
    const test::TempDir dir;
    const std::string path = dir.File("pass.wav");
    std::vector<float> samples = TwoLinePass();
    const double first = ChatterMiddle() - 3.3;
    const double last = ChatterMiddle() + 2.2;
    for (const double seconds : {first, last}) {
        // The sample index is the time times 8000, truncated. The 1e-3 s tolerance below is wider
        // than one sample's 0.125 ms.
        samples[static_cast<std::size_t>(seconds * 8000)] = bad.value;
    }
    // FloatWav stores the values as floats, so NaN, infinity and very large values reach the
    // decoder unchanged, which an integer PCM file could not hold.
    test::WriteFile(path, FloatWav(8000, 1, samples));

    const RecordingDecode decode = DecodeRecording(path);
    ASSERT_FALSE(decode.error) << decode.error->Message();
    ASSERT_TRUE(decode.result);
    EXPECT_EQ(decode.result->telemetryLines, 2);
    const AudioDamage& damage = decode.result->damage;
    EXPECT_FALSE(damage.endedEarly);
    // For a value that is not counted as damage, the damage record must be entirely empty, and the
    // count and times are not checked.
    if (!bad.damage) {
        EXPECT_FALSE(damage.any());
        return;
    }
    EXPECT_EQ(damage.badSamples, 2);
    EXPECT_NEAR(damage.firstBadSample, first, 1e-3);
    EXPECT_NEAR(damage.lastBadSample, last, 1e-3);
    EXPECT_EQ(DamageText(damage),
              "2 samples are damaged (not a number, infinite or beyond a million times full "
              "scale) from " +
                  Offset(first) + " to " + Offset(last));
}

// 1e10 and 1e19 exceed a million times full scale and count as damage; -1e5 stays below that and
// is treated as a loud click.
INSTANTIATE_TEST_SUITE_P(
    Samples, DamagedRecording,
    testing::Values(DamagedSample{"NotANumber", std::numeric_limits<float>::quiet_NaN(), true},
                    DamagedSample{"Infinite", std::numeric_limits<float>::infinity(), true},
                    DamagedSample{"MinusInfinite", -std::numeric_limits<float>::infinity(), true},
                    DamagedSample{"Huge", 1e19f, true}, DamagedSample{"TenBillion", 1e10f, true},
                    DamagedSample{"LoudClick", -1e5f, false}),
    [](const testing::TestParamInfo<DamagedSample>& info) { return info.param.name; });

TEST(DecodeRecording, ReadsAnyChannelCountTheLibraryReads) {
    const test::TempDir dir;
    const std::string path = dir.File("pass.wav");
    // Three channels of the same pass must decode to the sent text, whichever channel or sum the
    // decoder chooses.
    ASSERT_TRUE(test::WriteAudio(path, Pass(8000), 8000, AudioFormat::kWavPcm16, 3));
    const RecordingDecode three = DecodeRecording(path);
    ASSERT_TRUE(three.result) << three.error->Message();
    EXPECT_EQ(test::WithoutReceivePrefixes(three.result->text), kText);
    // The most there may be, read in small pieces: a second of it is read to its end.
    std::vector<float> second = Pass(8000);
    second.resize(8000);
    ASSERT_TRUE(test::WriteAudio(path, second, 8000, AudioFormat::kWavPcm16, 1024));
    const RecordingDecode most = DecodeRecording(path);
    // The reason is the one for a file that was read but held no line, not a read failure, so all
    // 1024 channels were read through.
    ASSERT_TRUE(most.error);
    EXPECT_EQ(most.error->reason, "no telemetry line was heard");
}

}  // namespace
}  // namespace skellan::recording
