#include "skellan/recording/audio_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "pass_generator.h"
#include "test_support.h"

namespace skellan::recording {
namespace {

std::vector<float> Tone(std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = 0.5f * static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
    }
    return samples;
}

// A file damaged in the middle of its audio: what comes before the damage is read, and why
// the audio ended is told only once a read has given nothing more, never alongside samples.
TEST(AudioFile, TellsWhyTheAudioEndedOnlyAtItsEnd) {
    const test::TempDir dir;
    const std::string whole = dir.File("whole.flac");
    const std::string path = dir.File("pass.flac");
    ASSERT_TRUE(test::WriteAudio(whole, Tone(8000 * 20), 8000, test::AudioFormat::kFlac));
    std::string bytes = test::ReadFile(whole);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) {
        bytes[i] = '\0';
    }
    test::WriteFile(path, bytes);

    std::optional<FileError> error;
    const auto audio = AudioFile::Open(path, error);
    ASSERT_TRUE(audio) << error->Message();
    std::vector<float> block(1000);
    std::size_t total = 0;
    for (std::size_t got; (got = audio->Read(block)) > 0;) {
        EXPECT_FALSE(audio->endedEarly()) << "after " << total << " frames";
        total += got;
    }
    EXPECT_GT(total, 8000u * 5);
    EXPECT_LT(total, 8000u * 20);
    EXPECT_TRUE(audio->endedEarly());
}

}  // namespace
}  // namespace skellan::recording
