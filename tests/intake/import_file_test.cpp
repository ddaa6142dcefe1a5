/*
 * Tests ImportFile against a new SQLite archive. A synthetic FSK recording is decoded into samples
 * and stored once, as a "recording" source identified by the hash of its audio. Its samples are
 * timed from the file's modification time less the audio's length. A second import is recognised
 * before any decoding. Other tests check that a cancelled, non-audio or missing file leaves
 * nothing stored, and that a text log is stored without being decoded.
 */
#include "skellan/intake/import_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "pass_generator.h"
#include "skellan/archive/archive_files.h"
#include "skellan/files/regular_file.h"
#include "skellan/telemetry/utc_time.h"
#include "test_support.h"

namespace skellan::intake {
namespace {

using Status = archive::ImportResult::Status;

// One telemetry line of ten dash-separated groups between a call-up and chatter; the test expects
// ten samples from it.
const std::string kText =
    "RYRYRYRYRY\r\n-20499-21818-22814-23828-24837-25507-26821-27812-28832-29843\r\nQRM\r\n";

class IntakeImportTest : public testing::Test {
  protected:
    IntakeImportTest() {
        auto opened = archive::Archive::Open(dir_.File("archive.sqlite"));
        // std::get throws if Open returned its error alternative, which fails the fixture before
        // any test runs.
        archive_ = std::move(std::get<std::unique_ptr<archive::Archive>>(opened));
        // The first test later switches this to lower case and the recording is still found as
        // already known.
        options_.station = "DL0ABC";
    }

    // A recording of one telemetry line, last written at `written`.
    std::string Recording(const std::string& name, UtcSeconds written) {
        const std::string path = dir_.File(name);
        test::FskSettings settings;
        settings.sampleRate = 8000;
        settings.markHz = 1445;
        settings.spaceHz = 2295;
        settings.snrDb = 12;
        // The rate passed to WriteAudio matches settings.sampleRate, so the tones are stored at
        // the frequencies they were generated at.
        EXPECT_TRUE(test::WriteAudio(path, test::Modulate(test::TeleprinterCodes(kText), settings),
                                     8000, test::AudioFormat::kWavPcm16));
        // The file's modification time is the only date the recording carries. file_time_type has
        // its own clock, so the time is converted from system_clock.
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::from_sys(
                      std::chrono::system_clock::time_point(std::chrono::seconds(written))));
        return path;
    }

    test::TempDir dir_;
    std::unique_ptr<archive::Archive> archive_;
    archive::ImportOptions options_;
};

TEST_F(IntakeImportTest, StoresARecordingsTextOnceKnownByItsAudioAndDatedByItsFile) {
    const UtcSeconds written = UtcFromCivil(2026, 11, 2, 20, 10);
    const std::string wav = Recording("pass.wav", written);
    double reached = 0;
    // The progress callback returns true to go on; reached keeps the last fraction reported.
    const archive::ImportResult result = ImportFile(*archive_, wav, options_, [&](double fraction) {
        reached = fraction;
        return true;
    });
    ASSERT_EQ(result.status, Status::Added) << result.reason;
    EXPECT_EQ(result.samples, 10);
    EXPECT_GT(reached, 0.8);  // storing follows decoding

    auto opened = RegularFile::Open(wav, "read the recording");
    // The source is identified by the hash of the audio file's bytes, not of the decoded text.
    const auto audioHash = archive::ContentHash(*std::get<std::unique_ptr<RegularFile>>(opened));
    const std::vector<archive::Source> sources = archive_->Sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].kind, "recording");
    EXPECT_EQ(sources[0].path, wav);
    EXPECT_EQ(sources[0].contentHash, audioHash);

    // Its lines count from its start: when its file was written less the audio's length.
    const auto seconds = static_cast<UtcSeconds>(
        std::llround(test::AirSeconds(test::TeleprinterCodes(kText).size(), {})));
    // Each sample must fall between the estimated start and the write time and be flagged
    // approximate; returning true keeps the visit going.
    archive_->Samples({}, [&](const archive::StoredSample& sample) {
        EXPECT_GE(sample.time, written - seconds);
        EXPECT_LE(sample.time, written);
        EXPECT_TRUE(sample.approximate);
        return true;
    });

    // Changing only the case of the station still matches the stored source, and the callback
    // never runs, so the match is found before decoding.
    options_.station = "dl0abc";
    bool decoded = false;
    EXPECT_EQ(ImportFile(*archive_, wav, options_,
                         [&](double) {
                             decoded = true;
                             return true;
                         })
                  .status,
              Status::AlreadyKnown);
    EXPECT_FALSE(decoded);
    EXPECT_EQ(archive_->SampleCount(), 10);
}

TEST_F(IntakeImportTest, LeavesNoTraceOfARecordingCancelledOrNotAudio) {
    const std::string wav = Recording("pass.wav", UtcFromCivil(2026, 11, 2, 20, 10));
    // A progress callback that returns false cancels the import; the checks at the end show
    // nothing was kept.
    EXPECT_EQ(ImportFile(*archive_, wav, options_, [](double) { return false; }).status,
              Status::Cancelled);

    // An .ogg name on text content fails, and the reason includes the path.
    const std::string notes = dir_.File("notes.ogg");
    test::WriteFile(notes, "my notes\n");
    const archive::ImportResult notAudio = ImportFile(*archive_, notes, options_);
    EXPECT_EQ(notAudio.status, Status::Failed);
    EXPECT_NE(notAudio.reason.find(notes), std::string::npos) << notAudio.reason;

    const archive::ImportResult missing = ImportFile(*archive_, dir_.File("none.wav"), options_);
    EXPECT_EQ(missing.status, Status::Failed);
    EXPECT_FALSE(missing.reason.empty());
    // None of the three failed attempts above left a sample or a source behind.
    EXPECT_EQ(archive_->SampleCount(), 0);
    EXPECT_TRUE(archive_->Sources().empty());
}

TEST_F(IntakeImportTest, HandsALogToTheArchiveAsItIs) {
    const std::string log = dir_.File("pass.txt");
    // One frame of FrameValues(0) gives 60 samples, and importing the same log again is
    // recognised.
    test::WriteFile(log, test::Frame(test::FrameValues(0)));
    const archive::ImportResult result = ImportFile(*archive_, log, options_);
    ASSERT_EQ(result.status, Status::Added) << result.reason;
    EXPECT_EQ(result.samples, 60);
    EXPECT_EQ(ImportFile(*archive_, log, options_).status, Status::AlreadyKnown);
}

}  // namespace
}  // namespace skellan::intake
