// Files that stand beside a recording at its decoded text's name: only Skellan's earlier
// text of the same recording is replaced.
#include "skellan/recording/recording_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "pass_generator.h"
#include "skellan/telemetry/calibration.h"
#include "skellan/telemetry/receiver_log_header.h"
#include "skellan/telemetry/utc_time.h"
#include "test_support.h"

namespace skellan::recording {
namespace {

namespace fs = std::filesystem;

const std::string kRow = test::TelemetryLine(1, {419, 756, 667, 826, 644, 897, 699, 697, 2, 581});

// Builds the first line of a recording's decoded text, ended by CRLF. Without a version it is
// FormatReceiverLogHeader's output as is. With a version, everything before the first " | "
// becomes "Skellan receiver " plus that version, so only the version part differs from the current
// header. The formatted header must contain " | " for that split.
std::string Header(const std::string& source, const char* version = nullptr) {
    const std::string header =
        FormatReceiverLogHeader(ReceiverLogHeader::Source::Recording, source, kNoTime);
    if (version == nullptr) {
        return header + "\r\n";
    }
    const std::size_t at = header.find(" | ");
    return "Skellan receiver " + std::string(version) + header.substr(at) + "\r\n";
}

// Ownership is judged from the first line alone. Skellan's recording header for pass.wav gives
// ThisSource, whatever its version and whatever follows it. A recording header for another file,
// or a listening header, gives AnotherSource. A first line that is not a header, an empty file, or
// a header with a 5000-byte name gives NotSkellans.
TEST(DecodedTextOutput, KnowsSkellansTextOfTheRecordingByItsFirstLine) {
    const struct {
        const char* name;
        std::string bytes;
        Ownership ownership;
    } cases[] = {
        {"OwnEarlierText", Header("pass.wav") + "RYRY\r\n", Ownership::ThisSource},
        {"OwnTextOfAnotherVersion", Header("pass.wav", "0.9"), Ownership::ThisSource},
        {"TextOfAnotherRecording", Header("other.wav") + kRow + "\r\n", Ownership::AnotherSource},
        {"ListeningLog",
         FormatReceiverLogHeader(ReceiverLogHeader::Source::Listening, "pass.wav", kNoTime) +
             "\r\n",
         Ownership::AnotherSource},
        {"UsersNotes", "my notes\r\n", Ownership::NotSkellans},
        {"HeaderNotFirst", "my notes\r\n" + Header("pass.wav"), Ownership::NotSkellans},
        {"Empty", "", Ownership::NotSkellans},
        {"AHeaderTooLong", Header(std::string(5000, 'x')), Ownership::NotSkellans},
    };
    // One kind is made for pass.wav and reused while each case's bytes are written in turn to the
    // same name, so only the content decides.
    test::TempDir dir;
    const OutputKind kind = DecodedTextOutput(dir.File("pass.wav"));
    for (const auto& c : cases) {
        test::WriteFile(dir.File("pass.wav.txt"), c.bytes);
        EXPECT_EQ(kind.ownership(dir.File("pass.wav.txt")), c.ownership) << c.name;
    }
}

// The audio is modulated and written once for the whole suite. Each test's TearDown removes the
// three text names the decodes below may write, so no case sees another's output.
class FilesBesideTheRecording : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        test::FskSettings settings;
        settings.snrDb = 12;
        // The recording carries RYRY and kRow as two CRLF-ended lines, and every decoded text
        // below is compared against exactly these.
        test::WriteAudio(
            dir_->File("pass.wav"),
            test::Modulate(test::TeleprinterCodes("RYRY\r\n" + kRow + "\r\n"), settings),
            settings.sampleRate, test::AudioFormat::kWavPcm16);
    }
    static void TearDownTestSuite() { delete dir_; }
    void TearDown() override {
        for (const char* name : {"pass.wav.txt", "pass.wav-2.txt", "pass.wav-3.txt"}) {
            fs::remove(dir_->File(name));
        }
    }

    static std::string File(const std::string& name) { return dir_->File(name); }

    static test::TempDir* dir_;
};

test::TempDir* FilesBesideTheRecording::dir_ = nullptr;

// Each row sets what stands at the first and second names, decodes, and checks the name written,
// the note explaining why the first name was passed over, the text's bytes, and that every file
// not written keeps its bytes. A name holding Skellan's text of pass.wav is reused; any other
// content moves the text on to the next number.
TEST_F(FilesBesideTheRecording, OnlyItsOwnEarlierTextIsReplaced) {
    const struct {
        const char* name;
        std::string atName;    // at pass.wav.txt before the decode
        std::string atSecond;  // at pass.wav-2.txt
        std::string written;
        std::string note;
        // Told the progress; may change the folder while the audio is decoded.
        std::function<void()> whileDecoding = [] {};
    } cases[] = {
        {"Nothing", "", "", "pass.wav.txt", ""},
        {"OwnEarlierText", Header("pass.wav") + "RY\r\n", "", "pass.wav.txt", ""},
        {"UsersNotes", "my notes\r\n", "", "pass.wav-2.txt",
         "wrote pass.wav-2.txt: pass.wav.txt exists and is not Skellan's"},
        {"TextOfAnotherRecording", Header("other.wav"), "", "pass.wav-2.txt",
         "wrote pass.wav-2.txt: pass.wav.txt is the text of another recording"},
        {"OwnTextUnderTheSecondName", "my notes\r\n", Header("pass.wav"), "pass.wav-2.txt",
         "wrote pass.wav-2.txt: pass.wav.txt exists and is not Skellan's"},
        {"AnotherTextUnderTheSecondName", "my notes\r\n", Header("b.wav"), "pass.wav-3.txt",
         "wrote pass.wav-3.txt: pass.wav.txt exists and is not Skellan's"},
        {"NotesAppearDuringTheDecode", "", "", "pass.wav-2.txt",
         "wrote pass.wav-2.txt: pass.wav.txt exists and is not Skellan's",
         [] {
             // Runs on every progress call but writes only once. The notes appear before the text
             // is written, and the expected pass.wav-2.txt shows the name is judged when the text
             // is written, not only when the decode begins.
             if (!fs::exists(File("pass.wav.txt"))) {
                 test::WriteFile(File("pass.wav.txt"), "my notes\r\n");
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown is called by hand because all rows share one test run.
        TearDown();
        if (!c.atName.empty()) {
            test::WriteFile(File("pass.wav.txt"), c.atName);
        }
        if (!c.atSecond.empty()) {
            test::WriteFile(File("pass.wav-2.txt"), c.atSecond);
        }
        const RecordingLogResult result = DecodeRecordingToLog(File("pass.wav"), [&](double) {
            c.whileDecoding();
            return true;
        });
        ASSERT_TRUE(result.log) << (result.error ? result.error->Message() : "");
        EXPECT_EQ(result.log->logPath, File(c.written));
        EXPECT_EQ(result.log->note, c.note);
        // With no start time in the recording's name, each line is marked with its offset into the
        // audio: RYRY at 2 s, kRow at 12 s.
        EXPECT_EQ(test::ReadFile(File(c.written)),
                  Header("pass.wav") + "RX (+0:00:02): RYRY\r\nRX (+0:00:12): " + kRow + "\r\n");
        if (c.written != "pass.wav.txt" && !c.atName.empty()) {
            EXPECT_EQ(test::ReadFile(File("pass.wav.txt")), c.atName);
        }
        if (c.written != "pass.wav-2.txt" && !c.atSecond.empty()) {
            EXPECT_EQ(test::ReadFile(File("pass.wav-2.txt")), c.atSecond);
        }
    }
}

// With the user's notes at pass.wav.txt, the answer decides. Cancel gives a cancelled result with
// no log and writes no second name. Replace writes over the notes at pass.wav.txt and leaves the
// note empty.
TEST_F(FilesBesideTheRecording, TheUsersAnswerDecides) {
    test::WriteFile(File("pass.wav.txt"), "my notes\r\n");
    const auto answering = [](TakenNameAnswer answer) {
        return [answer](const OutputPlace&) { return answer; };
    };
    RecordingLogResult result =
        DecodeRecordingToLog(File("pass.wav"), {}, answering(TakenNameAnswer::Cancel));
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.log);
    EXPECT_FALSE(fs::exists(File("pass.wav-2.txt")));
    result = DecodeRecordingToLog(File("pass.wav"), {}, answering(TakenNameAnswer::Replace));
    ASSERT_TRUE(result.log);
    EXPECT_EQ(result.log->logPath, File("pass.wav.txt"));
    EXPECT_EQ(result.log->note, "");
    EXPECT_TRUE(test::ReadFile(File("pass.wav.txt")).starts_with(Header("pass.wav")));
}

// Where the recording's name says when it started, in UTC, each line carries the time it
// ended on the air, and the samples of its text have that time.
TEST_F(FilesBesideTheRecording, EachLineCarriesItsTimeOfReception) {
    // The copy's name holds a UTC start time in the pattern the decode reads, and start below is
    // that same minute.
    const std::string named = File("pass_20261212_221500Z.wav");
    fs::copy_file(File("pass.wav"), named, fs::copy_options::overwrite_existing);
    const RecordingLogResult result = DecodeRecordingToLog(named);
    ASSERT_TRUE(result.log);
    const UtcSeconds start = UtcFromCivil(2026, 12, 12, 22, 15);
    EXPECT_EQ(test::ReadFile(result.log->logPath),
              FormatReceiverLogHeader(ReceiverLogHeader::Source::Recording,
                                      "pass_20261212_221500Z.wav", start) +
                  "\r\nRX (2026-12-12 22:15:02Z): RYRY\r\nRX (2026-12-12 22:15:12Z): " + kRow +
                  "\r\n");
    // Reading the text back as a log, the channel that DecodeTable[1][0] targets gets one sample,
    // stamped start + 12, the time of kRow's line.
    const Module1 module = test::DecodedFresh(result.log->logPath);
    ASSERT_EQ(module.Channels[DecodeTable[1][0].target].Count, 1);
    EXPECT_EQ(module.Channels[DecodeTable[1][0].target].Origin(1).time, start + 12);
    // The fixture's TearDown only clears the pass.wav names, so this copy and its text are removed
    // here.
    fs::remove(named);
    fs::remove(result.log->logPath);
}

}  // namespace
}  // namespace skellan::recording
