/*
 * Tests of SaveReport, which writes a .tlm report beside the decoded log. Each test writes a log
 * into its own temporary directory and decodes it, usually through the fixture's Open, though one
 * test uses a LogFollower. It then calls SaveReport and checks the report's header, the complete
 * lines it repeats, the decoded values, and the status, path and error it returns. The fixture's
 * module carries the log path and the decoded channels from decoding to saving, so decoding must
 * come before each save.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "skellan/report/report.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/log_follower.h"
#include "test_support.h"

namespace skellan {
namespace {

namespace fs = std::filesystem;

// Every expected report starts with these bytes, with CRLF endings and a blank line after
// "complete lines:". Tests use its size to cut away the header and compare only what follows.
const std::string kHeader =
    "Skellan\r\n"
    "------------------------------------------------------------------------\r\n"
    "complete lines:\r\n"
    "\r\n";

// Each test gets a fresh temporary directory, module and recording display, so nothing decoded in
// one test reaches another.
class Report : public testing::Test {
  protected:
    // Sets the log path, writes the bytes, then initialises the channels and decodes; the test
    // stops if DecodeLog returns a true value. Calling Open twice on one module decodes a second
    // log into channels that already hold the first, which one test relies on.
    void Open(const std::string& name, const std::string& bytes) {
        module.CurrentLogPath = dir.File(name);
        test::WriteFile(module.CurrentLogPath, bytes);
        InitChannels(module, display);
        ASSERT_FALSE(DecodeLog(module, display));
    }

    // Names are sorted so comparisons do not depend on directory iteration order. Tests use the
    // exact list to prove that no stray report or temporary file is left behind.
    std::vector<std::string> FilesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir dir;
    Module1 module;
    test::RecordingDisplay display;
};

// A log with only chatter still gets a report, named after the log with .txt replaced by .tlm.
// Every channel reads 0.00, in a fixed order.
TEST_F(Report, LayoutOfALogWithoutCompleteLines) {
    Open("quiet.txt", "RYRYRYRY\r\nHI HI\r\n");
    const SaveResult result = SaveReport(module);
    ASSERT_EQ(result.status, SaveResult::Status::Written);
    EXPECT_EQ(result.reportPath, dir.File("quiet.tlm"));
    // With no complete lines, the header is followed at once by a blank line and then the decoded
    // telemetry section.
    EXPECT_EQ(test::ReadFile(result.reportPath), kHeader +
                                                     "\r\n"
                                                     "decoded telemetry:\r\n"
                                                     "\r\n"
                                                     "PA Temp              : 0.00 C\r\n"
                                                     "+X Quad. Curr        : 0.00 mA\r\n"
                                                     "+Y Quad. Curr        : 0.00 mA\r\n"
                                                     "-X Quad. Curr        : 0.00 mA\r\n"
                                                     "-Y Quad. Curr        : 0.00 mA\r\n"
                                                     "+Z Axis Sensor       : 0.00 deg\r\n"
                                                     "Battery Voltage      : 0.00 V\r\n"
                                                     "1/2 Batt Voltage     : 0.00 V\r\n"
                                                     "28 Reg Voltage       : 0.00 V\r\n"
                                                     "10 Reg Voltage       : 0.00 V\r\n"
                                                     "9 Reg Voltage        : 0.00 V\r\n"
                                                     "Ch. Reg #1 Voltage   : 0.00 V\r\n"
                                                     "Ch. Reg #2 Voltage   : 0.00 V\r\n"
                                                     "ZERO REF             : 0.00 V\r\n"
                                                     "Pw Out 2304 Beacon   : 0.00 mW\r\n"
                                                     "Ch.-Disc Curr        : 0.00 mA\r\n"
                                                     "-Z Axis Sensor       : 0.00 deg\r\n"
                                                     "+RF PowOut 2/10 Rep  : 0.00 mW\r\n"
                                                     "+RF PowOut 70/2 Rep  : 0.00 mW\r\n"
                                                     "+RF PowOut 435 Beac  : 0.00 mW\r\n"
                                                     "Tot Sol Array Curr   : 0.00 mA\r\n"
                                                     "Battery Temp         : 0.00 C\r\n"
                                                     "Baseplate Temp       : 0.00 C\r\n"
                                                     "+X Facet Temp        : 0.00 C\r\n"
                                                     "+Z Facet Temp        : 0.00 C\r\n"
                                                     "2304 Beacon Temp     : 0.00 C\r\n"
                                                     "Midrange Telem Cal   : 0.00 V\r\n"
                                                     "AGC Level 70/2       : 0.00 dB\r\n"
                                                     "TX Osc 70/2          : 0.00 %\r\n"
                                                     "RX Osc 70/2          : 0.00 %\r\n"
                                                     "Mod Out 70/2         : 0.00 V\r\n"
                                                     "Envelope 70/2        : 0.00 V\r\n"
                                                     "AGC Level 2/10       : 0.00 dB\r\n"
                                                     "Conv. Osc 70/2       : 0.00 V\r\n");
}

TEST_F(Report, CompleteLinesKeepTheirBytesAndFirstSamplesAreReported) {
    // One telemetry row of ten groups, which is copied below with different byte spellings of its
    // zeros.
    const std::string row1 = test::TelemetryLine(1, {0, 760, 670, 824, 642, 900, 700, 700, 2, 577});
    std::string row1Windows1252 = row1;  // zeros written as "Ø" in Windows-1252
    std::string row1Utf8;                // and in UTF-8, with an "é" after the groups
    // The UTF-8 copy is built by appending because each zero grows to two bytes.
    for (char c : row1) {
        row1Utf8 += c == '0' ? std::string("\xC3\x98") : std::string(1, c);
    }
    // The Windows-1252 copy keeps its length, so each zero can be replaced in place.
    for (std::size_t i = 0; i < row1.size(); ++i) {
        row1Windows1252[i] = row1[i] == '0' ? '\xD8' : row1[i];
    }
    // Five pieces are written. A chatter line ends in LF, the Windows-1252 row plus " caf\xE9"
    // ends in a lone CR, and the UTF-8 row ends in LF. A 54-character prefix of the row ends in
    // CRLF, and the plain row has no line ending at all.
    Open("pass.txt", "chatter\n" + row1Windows1252 + " caf\xE9\r" + row1Utf8 + " caf\xC3\xA9\n" +
                         row1.substr(0, 54) + "\r\n" + row1);

    ASSERT_EQ(SaveReport(module).status, SaveResult::Status::Written);
    const std::string report = test::ReadFile(dir.File("pass.tlm"));
    // The complete-lines section runs from the start of the report to the blank line before
    // "decoded telemetry:". The three spellings are each written with plain '0' digits. The bytes
    // after the groups are kept, the ending becomes CRLF, and the chatter and the 54-character
    // prefix are absent.
    EXPECT_EQ(report.substr(0, report.find("\r\n\r\ndecoded telemetry:")),
              kHeader + row1 + " caf\xE9\r\n" + row1 + " caf\xC3\xA9\r\n" + row1);
    // Spot checks that the decoded section carries values taken from the row's samples.
    EXPECT_NE(report.find("\r\nBattery Voltage      : 14.00 V\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\nZERO REF             : 0.02 V\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\n-Z Axis Sensor       : 1.57 deg\r\n"), std::string::npos);
}

TEST_F(Report, CompleteLinesOfAReceiveLogKeepTheirPrefix) {
    // The same row as above, wrapped by ReceiveLog into a receive log after a chatter line.
    const std::string row = test::TelemetryLine(1, {0, 760, 670, 824, 642, 900, 700, 700, 2, 577});
    Open("rx.txt", test::ReceiveLog("HI HI\r\n" + row + "\r\n"));
    ASSERT_EQ(SaveReport(module).status, SaveResult::Status::Written);
    const std::string report = test::ReadFile(dir.File("rx.tlm"));
    // Cuts out only the complete-lines section. Its one line keeps the receive prefix ahead of the
    // groups.
    EXPECT_EQ(
        report.substr(kHeader.size(), report.find("\r\n\r\ndecoded telemetry:") - kHeader.size()),
        "RX 435100000 : RTTY (2026-12-12 22:01Z): " + row);
}

// The receiver's text lists its complete lines with their times, and says how many unsure
// lines gave some of their samples; an earlier such report is known as Skellan's own.
TEST_F(Report, TheReceiversTextTellsItsPartialLines) {
    // A clean row, followed by a row that is made unsure by putting '?' at its index 4.
    const std::string row = test::TelemetryLine(1, {0, 760, 670, 824, 642, 900, 700, 700, 2, 577});
    std::string unsure = test::TelemetryLine(2, {801, 802, 803, 804, 805, 806, 807, 808, 809, 810});
    unsure[4] = '?';
    std::string text = "Skellan receiver 1.2 | recording pass.wav | start unknown\r\n";
    text += "RX (+0:00:12): " + row + "\r\n";
    // The unsure line also carries a leading '?' after its prefix. It must not appear among the
    // complete lines, only in the count below.
    text += "RX (+0:00:24): ?" + unsure + "\r\n";
    // The log is named pass.wav.txt, yet the report is expected at pass.tlm.
    Open("pass.wav.txt", text);
    ASSERT_EQ(SaveReport(module).status, SaveResult::Status::Written);
    const std::string report = test::ReadFile(dir.File("pass.tlm"));
    std::string expected = "RX (+0:00:12): " + row;
    // The count sentence sits between the complete lines and the decoded telemetry, with a blank
    // line on each side.
    expected += "\r\n\r\n1 line gave part of its samples\r\n\r\ndecoded telemetry:\r\n";
    EXPECT_EQ(report.substr(kHeader.size(), expected.size()), expected);
    // Saved again: the report is its own and is replaced, not kept beside.
    const SaveResult again = SaveReport(module);
    // The second save targets the same path and returns an empty note.
    ASSERT_EQ(again.status, SaveResult::Status::Written);
    EXPECT_EQ(again.reportPath, dir.File("pass.tlm"));
    EXPECT_EQ(again.note, "");
}

// The follower starts on a file holding one complete row and a 58-character partial row.
TEST_F(Report, AFollowedLogIsReportedAsFarAsItWasDecoded) {
    const std::string row = test::TelemetryLine(1, {0, 760, 670, 824, 642, 900, 700, 700, 2, 577});
    module.CurrentLogPath = dir.File("pass.txt");
    test::WriteFile(module.CurrentLogPath, row + "\r\n" + row.substr(0, 58));
    InitChannels(module, display);
    LogFollower follower(module, display);
    ASSERT_FALSE(follower.Start());
    // The file is rewritten with two full rows after decoding. The report must still hold only the
    // one line the follower decoded.
    test::WriteFile(module.CurrentLogPath, row + "\r\n" + row + "\r\n");  // grown since
    const SaveResult saved = SaveReport(module);
    ASSERT_EQ(saved.status, SaveResult::Status::Written);
    // Reading the row, a blank line and "dec" right after the header proves that exactly one line
    // was reported.
    EXPECT_EQ(test::ReadFile(saved.reportPath).substr(kHeader.size(), row.size() + 7),
              row + "\r\n\r\ndec");

    // A log cut to 10 bytes no longer holds the decoded extent, so saving fails.
    std::filesystem::resize_file(module.CurrentLogPath, 10);  // shorter than what was decoded
    EXPECT_EQ(SaveReport(module).status, SaveResult::Status::Failed);
}

TEST_F(Report, AfterTwoLogsLinesComeFromTheLastAndValuesFromTheFirst) {
    // The first log's battery group is 760, and the second log's group at the same position is
    // 900.
    Open("first.txt", test::TelemetryLine(1, {0, 760, 0, 0, 0, 0, 0, 0, 0, 0}) + "\r\n");
    const std::string second = test::TelemetryLine(1, {0, 900, 0, 0, 0, 0, 0, 0, 0, 0});
    Open("second.txt", second + "\r\n");
    ASSERT_EQ(SaveReport(module).status, SaveResult::Status::Written);
    const std::string report = test::ReadFile(dir.File("second.tlm"));
    // Lines come only from the second log, while Battery Voltage keeps 14.00, the value decoded
    // from the first log's 760. The directory listing shows that no first.tlm was made.
    EXPECT_EQ(report.substr(kHeader.size(), second.size() + 2), second + "\r\n");
    EXPECT_NE(report.find("Battery Voltage      : 14.00 V\r\n"), std::string::npos);
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"first.txt", "second.tlm", "second.txt"}));
}

// A fresh module with no log path gives NothingToSave and carries no error.
TEST_F(Report, NothingIsWrittenWithoutALog) {
    const SaveResult result = SaveReport(module);
    EXPECT_EQ(result.status, SaveResult::Status::NothingToSave);
    EXPECT_FALSE(result.error);
}

TEST_F(Report, ReplacesAnEarlierReportKeepingItsPermissions) {
    Open("pass.txt", "");
    ASSERT_EQ(SaveReport(module).status, SaveResult::Status::Written);
    // umask can only be read by setting it, so it is set to 0 and then restored at once.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(dir.File("pass.tlm")).permissions(),
              static_cast<fs::perms>(0666 & ~mask));  // a new report is made as any new file

    // The permissions are changed to 0640 and the report is saved again. The write time must move,
    // the header must be rewritten, the permissions must stay 0640, and no extra file may remain.
    fs::permissions(dir.File("pass.tlm"), static_cast<fs::perms>(0640));
    const fs::file_time_type before = fs::last_write_time(dir.File("pass.tlm"));
    ASSERT_EQ(SaveReport(module).status, SaveResult::Status::Written);
    EXPECT_NE(fs::last_write_time(dir.File("pass.tlm")), before);
    EXPECT_EQ(test::ReadFile(dir.File("pass.tlm")).substr(0, kHeader.size()), kHeader);
    EXPECT_EQ(fs::status(dir.File("pass.tlm")).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"pass.tlm", "pass.txt"}));
}

TEST_F(Report, NeverReplacesTheLogItself) {
    // A log made of a single telemetry line built from no values, whose exact bytes are checked
    // after each failure.
    const std::string log = test::TelemetryLine(0, {}) + "\r\n";
    // A log already named .tlm would have its own name as the report path.
    Open("pass.tlm", log);
    const SaveResult result = SaveReport(module);
    EXPECT_EQ(result.status, SaveResult::Status::Failed);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->Message(), "Cannot write the report \"" + dir.File("pass.tlm") +
                                           "\": the report would replace the log itself");
    // The failed save leaves the log's bytes untouched.
    EXPECT_EQ(test::ReadFile(dir.File("pass.tlm")), log);

    // Nor through a second name for the same file.
    test::WriteFile(dir.File("other.tlm"), log);
    // other.txt is a symlink to other.tlm, so the report path other.tlm names the same file as the
    // log.
    fs::create_symlink(dir.File("other.tlm"), dir.File("other.txt"));
    module.CurrentLogPath = dir.File("other.txt");
    EXPECT_EQ(SaveReport(module).status, SaveResult::Status::Failed);
    EXPECT_EQ(test::ReadFile(dir.File("other.tlm")), log);
}

TEST_F(Report, FailuresKeepTheEarlierReportAndLeaveNoTemporaryFile) {
    Open("pass.txt", test::TelemetryLine(0, {}) + "\r\n");
    // An earlier report exists before the failing saves and must survive each of them.
    test::WriteFile(dir.File("pass.tlm"), "old report");

    // The log is gone by the time Save is pressed.
    fs::rename(dir.File("pass.txt"), dir.File("kept.txt"));
    SaveResult result = SaveReport(module);
    EXPECT_EQ(result.status, SaveResult::Status::Failed);
    ASSERT_TRUE(result.error);
    // The error names the missing log path, not the report path.
    EXPECT_EQ(result.error->path, dir.File("pass.txt"));
    EXPECT_EQ(test::ReadFile(dir.File("pass.tlm")), "old report");
    // Exactly the two files remain, so no temporary file is left behind.
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"kept.txt", "pass.tlm"}));

    // The log's folder is gone.
    module.CurrentLogPath = dir.File("gone/pass.txt");
    result = SaveReport(module);
    EXPECT_EQ(result.status, SaveResult::Status::Failed);
    EXPECT_TRUE(result.error);
}

}  // namespace
}  // namespace skellan
