#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pass_generator.h"
#include "skellan/recording/decode_recording.h"
#include "test_support.h"

namespace skellan::recording {
namespace {

using test::AudioFormat;

const std::string kText =
    "RYRYRYRYRY\r\n-20499-21818-22814-23828-24837-25507-26821-27812-28832-29843\r\nQRM\r\n";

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
    EXPECT_EQ(decode.result->text, kText);
    EXPECT_EQ(decode.result->telemetryLines, 1);
    EXPECT_EQ(decode.result->withheldLines, 0);
    EXPECT_NEAR(decode.result->seconds, test::AirSeconds(test::TeleprinterCodes(kText).size(), {}),
                0.01);
}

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
TEST(DecodeRecording, HearsTheSignalOnEitherChannelOrInvertedOnOne) {
    for (const auto mode :
         {test::StereoMode::kLeftOnly, test::StereoMode::kRightOnly, test::StereoMode::kInverted}) {
        test::FskSettings settings;
        settings.markHz = 1445;
        settings.spaceHz = 2295;
        settings.snrDb = 6;
        settings.stereo = mode;
        const test::TempDir dir;
        const std::string path = dir.File("stereo.wav");
        ASSERT_TRUE(test::WriteStereo(path, test::Render(test::TeleprinterCodes(kText), settings),
                                      8000, AudioFormat::kWavFloat));
        const RecordingDecode decode = DecodeRecording(path);
        ASSERT_TRUE(decode.result) << static_cast<int>(mode);
        EXPECT_EQ(decode.result->text, kText) << static_cast<int>(mode);
    }
}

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
    const RecordingDecode cancelled = DecodeRecording(path, [&](double) { return ++calls < 2; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(cancelled.result);
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->path, path);
    EXPECT_EQ(calls, 2);
}

struct BadFile {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* action;
    const char* reason;  // part of the reason
};

std::vector<float> Noise(std::size_t count, float sigma) {
    std::mt19937 random(9);
    std::normal_distribution<float> noise(0, sigma);
    std::vector<float> samples(count);
    for (float& sample : samples) {
        sample = noise(random);
    }
    return samples;
}

class BadRecording : public testing::TestWithParam<BadFile> {};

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
    EXPECT_NE(decode.error->Message().find(path), std::string::npos);
}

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
        BadFile{"TruncatedWav",
                [](const std::string& p) {
                    test::WriteAudio(p, Pass(8000), 8000, AudioFormat::kWavPcm16);
                    const std::string bytes = test::ReadFile(p);
                    test::WriteFile(p, bytes.substr(0, bytes.size() / 2));
                },
                "read the recording", "cut short"},
        BadFile{"TruncatedFlac",
                [](const std::string& p) {
                    const std::string flac = p + ".flac";
                    test::WriteAudio(flac, Pass(8000), 8000, AudioFormat::kFlac);
                    const std::string bytes = test::ReadFile(flac);
                    test::WriteFile(p, bytes.substr(0, bytes.size() / 2));
                },
                "read the recording", "cut short"},
        BadFile{"Silence",
                [](const std::string& p) {
                    test::WriteAudio(p, std::vector<float>(8000 * 20, 0.0f), 8000,
                                     AudioFormat::kWavPcm16);
                },
                "find telemetry in", "silence"},
        BadFile{"NoiseOnly",
                [](const std::string& p) {
                    test::WriteAudio(p, Noise(8000 * 20, 0.1f), 8000, AudioFormat::kWavPcm16);
                },
                "find telemetry in", "no telemetry"}),
    [](const testing::TestParamInfo<BadFile>& info) { return info.param.name; });

}  // namespace
}  // namespace skellan::recording
