// Files that stand beside a log at its report's name: only the report of the same log is
// replaced; anything else keeps its bytes and the report goes to a free name.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "skellan/report/report.h"
#include "skellan/telemetry/decoder.h"
#include "test_support.h"

namespace skellan {
namespace {

namespace fs = std::filesystem;

const std::string kRow1 = test::TelemetryLine(1, {0, 760, 670, 824, 642, 900, 700, 700, 2, 577});
const std::string kRow5 = test::TelemetryLine(5, {0, 761, 0, 0, 0, 0, 0, 0, 0, 0});
const std::string kLog = "RYRYRY\r\n" + kRow1 + "\r\nHI HI\r\n" + kRow5 + "\r\n";
// A line too long for the reader's buffer, with slashed zeros in Windows-1252 along it.
const std::string kLongLine = kRow1 + std::string(100'000, '\xD8') + "-end";

// The report that a log with these bytes gets, wherever it lies.
std::string ReportOf(const std::string& log) {
    // Decoding in a fresh folder leaves nothing at the report's name, so the save goes to the
    // first name without asking. Any status but Written throws, failing the case that called it.
    test::TempDir dir;
    test::WriteFile(dir.File("log.txt"), log);
    Module1 module = test::DecodedFresh(dir.File("log.txt"));
    const SaveResult saved = SaveReport(module);
    if (saved.status != SaveResult::Status::Written) {
        throw std::runtime_error("no report");
    }
    return test::ReadFile(saved.reportPath);
}

// Replaces the first occurrence of from, which must be present in text.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Defaults: the log is kLog, the report lands at pass.tlm with an empty note, and a taken name is
// answered with WriteElsewhere.
struct BesideCase {
    const char* name;
    std::map<std::string, std::string> files;  // what stands beside the log, by name
    std::string log = kLog;
    std::string written = "pass.tlm";  // where the report goes
    std::string note = "";
    // Called when the report's name is taken; may change the folder as the user looks.
    std::function<TakenNameAnswer(const test::TempDir&)> ask = [](const test::TempDir&) {
        return TakenNameAnswer::WriteElsewhere;
    };
};

// Lets test output show a failing case by its name instead of the bytes of its files.
void PrintTo(const BesideCase& c, std::ostream* os) {
    *os << c.name;
}

class FilesBesideTheLog : public testing::TestWithParam<BesideCase> {};

TEST_P(FilesBesideTheLog, OnlyTheSameLogsReportIsReplaced) {
    const BesideCase& c = GetParam();
    test::TempDir dir;
    test::WriteFile(dir.File("pass.txt"), c.log);
    for (const auto& [name, bytes] : c.files) {
        // The value "/" stands for a folder made at that name rather than a file.
        if (bytes == "/") {
            fs::create_directory(dir.File(name));
        } else {
            test::WriteFile(dir.File(name), bytes);
        }
    }
    Module1 module = test::DecodedFresh(dir.File("pass.txt"));
    // The callback hands ask the folder, so a case can change it at the moment the user would be
    // asked.
    const SaveResult saved = SaveReport(module, [&](const OutputPlace&) { return c.ask(dir); });
    ASSERT_EQ(saved.status, SaveResult::Status::Written)
        << (saved.error ? saved.error->Message() : "");
    EXPECT_EQ(saved.reportPath, dir.File(c.written));
    EXPECT_EQ(saved.note, c.note);
    // Whatever stood beside it, the report's bytes equal those the same log gets alone in an empty
    // folder.
    EXPECT_EQ(test::ReadFile(saved.reportPath), ReportOf(c.log));
    // Every file the save did not write keeps its bytes; folders are skipped.
    for (const auto& [name, bytes] : c.files) {
        if (name != c.written && bytes != "/") {
            EXPECT_EQ(test::ReadFile(dir.File(name)), bytes) << name;
        }
    }
}

const std::string kUsers = "wrote pass-2.tlm: pass.tlm exists and is not Skellan's";
const std::string kNotes = "my notes on the pass\r\n";

// A report is replaced when it is Skellan's report of this log, even of a shorter earlier state of
// it or of a line longer than the reader's buffer. Anything else sends the report to the next free
// number: an edited value, line feeds in place of CRLF, extra bytes after the report, a folder, or
// another log's report, even one differing in a single byte far into a long line.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilesBesideTheLog,
    testing::Values(
        BesideCase{"Nothing", {}}, BesideCase{"OwnEarlierReport", {{"pass.tlm", ReportOf(kLog)}}},
        // The log has grown since, as a followed log does.
        BesideCase{"OwnReportOfTheLogWhenShorter", {{"pass.tlm", ReportOf("RYRYRY\r\n" + kRow1)}}},
        BesideCase{"OwnReportOfALongLine",
                   {{"pass.tlm", ReportOf(kLongLine + "\r\n")}},
                   kLongLine + "\r\n" + kRow5 + "\r\n"},
        BesideCase{"UsersNotes", {{"pass.tlm", kNotes}}, kLog, "pass-2.tlm", kUsers},
        BesideCase{"AnotherLogsReport",
                   {{"pass.tlm", ReportOf(kRow5 + "\r\n" + kRow1 + "\r\n")}},
                   kLog,
                   "pass-2.tlm",
                   "wrote pass-2.tlm: pass.tlm is the report of another log"},
        // The same length, one byte apart far into the line.
        BesideCase{"ReportOfAnotherLongLine",
                   {{"pass.tlm", ReportOf(Replaced(kLongLine, "\xD8-end", "\xD8-End") + "\r\n")}},
                   kLongLine + "\r\n",
                   "pass-2.tlm",
                   "wrote pass-2.tlm: pass.tlm is the report of another log"},
        BesideCase{"OwnReportWithAValueEdited",
                   {{"pass.tlm", Replaced(ReportOf(kLog), ": 14.00 V", ": 14.00 V!")}},
                   kLog,
                   "pass-2.tlm",
                   kUsers},
        BesideCase{"OwnReportWithLineFeedsOnly",
                   {{"pass.tlm", Replaced(ReportOf(kLog), "Skellan\r\n", "Skellan\n")}},
                   kLog,
                   "pass-2.tlm",
                   kUsers},
        BesideCase{"OwnReportWithMoreAfterIt",
                   {{"pass.tlm", ReportOf(kLog) + "\r\n"}},
                   kLog,
                   "pass-2.tlm",
                   kUsers},
        BesideCase{"AFolder", {{"pass.tlm", "/"}}, kLog, "pass-2.tlm", kUsers},
        BesideCase{"OwnReportUnderTheSecondName",
                   {{"pass.tlm", kNotes}, {"pass-2.tlm", ReportOf(kLog)}},
                   kLog,
                   "pass-2.tlm",
                   kUsers},
        BesideCase{"AnotherLogsReportUnderTheSecondName",
                   {{"pass.tlm", kNotes}, {"pass-2.tlm", ReportOf(kRow5 + "\r\n")}},
                   kLog,
                   "pass-3.tlm",
                   "wrote pass-3.tlm: pass.tlm exists and is not Skellan's"},
        BesideCase{"AFileAppearsWhileTheUserIsAsked",
                   {{"pass.tlm", kNotes}},
                   kLog,
                   "pass-3.tlm",
                   "wrote pass-3.tlm: pass.tlm exists and is not Skellan's",
                   [](const test::TempDir& dir) {
                       // The second name is taken while the user is asked, so the save must look
                       // again and go on to pass-3.tlm.
                       test::WriteFile(dir.File("pass-2.tlm"), "written meanwhile");
                       return TakenNameAnswer::WriteElsewhere;
                   }},
        BesideCase{"TheUserSaysReplace",
                   {{"pass.tlm", kNotes}},
                   kLog,
                   "pass.tlm",
                   "",
                   [](const test::TempDir&) { return TakenNameAnswer::Replace; }}),
    [](const testing::TestParamInfo<BesideCase>& info) { return std::string(info.param.name); });

// Cancel yields the Cancelled status, the notes at pass.tlm keep their bytes, and no second name
// is written.
TEST(FilesBesideTheLog, ACancelWritesNothing) {
    test::TempDir dir;
    test::WriteFile(dir.File("pass.txt"), kLog);
    test::WriteFile(dir.File("pass.tlm"), kNotes);
    Module1 module = test::DecodedFresh(dir.File("pass.txt"));
    EXPECT_EQ(SaveReport(module, [](const OutputPlace&) { return TakenNameAnswer::Cancel; }).status,
              SaveResult::Status::Cancelled);
    EXPECT_EQ(test::ReadFile(dir.File("pass.tlm")), kNotes);
    EXPECT_FALSE(fs::exists(dir.File("pass-2.tlm")));
}

}  // namespace
}  // namespace skellan
