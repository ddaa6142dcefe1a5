// Logs and file systems at their worst: each case ends in a clean decode or a clear
// error, never in a crash, a half-written report or a lost file of the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "skellan/files/regular_file.h"
#include "skellan/report/report.h"
#include "skellan/telemetry/decoder.h"
#include "test_support.h"

namespace skellan {
namespace {

namespace fs = std::filesystem;

// What the user keeps at the report's name: never replaced.
const std::string kUsersFile = "notes on an earlier pass\r\n";

// The same seed gives the same bytes, so a failure repeats; each byte is the low eight bits of one
// mt19937 draw.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// What the log's path is made to be before the decode.
enum class LogKind { File, Folder, Fifo, Device };

// Defaults: a file named pass.txt that decodes and whose report saves. The reason is checked only
// when set.
struct HostileCase {
    const char* name;
    std::string log;  // the log's bytes, when it is a file
    // Changes the folder after the log was opened and before Save is pressed.
    std::function<void(const test::TempDir&)> beforeSave = [](const test::TempDir&) {};
    LogKind kind = LogKind::File;
    bool decodes = true;
    bool saves = true;
    std::string logName = "pass.txt";
    std::string reason = "";  // of the error, when it matters
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileLogs : public testing::TestWithParam<HostileCase> {};

// Each case builds the log, puts the user's file at the report's name, and decodes. It then lets
// beforeSave change the folder and saves. Last, it checks the report or error, the user's file and
// any leftovers.
TEST_P(HostileLogs, EndInACleanDecodeOrAClearError) {
    const HostileCase& c = GetParam();
    test::TempDir dir;
    const std::string log = dir.File(c.logName);
    switch (c.kind) {
        case LogKind::File:
            test::WriteFile(log, c.log);
            break;
        case LogKind::Folder:
            fs::create_directory(log);
            break;
        case LogKind::Fifo:
            ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
            break;
        case LogKind::Device:
            // A link to /dev/zero makes the log an endless device that reads zeros.
            fs::create_symlink("/dev/zero", log);
            break;
    }
    const std::string reportPath = ReportPathFor(log);
    // The user's file sits at the report's name in every case, so each one checks it is never
    // written over.
    test::WriteFile(reportPath, kUsersFile);

    // The module is set up by hand: the log's path first, then InitChannels, then DecodeLog.
    Module1 module;
    test::RecordingDisplay display;
    module.CurrentLogPath = log;
    InitChannels(module, display);
    const auto decodeError = DecodeLog(module, display);
    EXPECT_EQ(!decodeError, c.decodes) << (decodeError ? decodeError->Message() : "");
    if (decodeError) {
        EXPECT_EQ(decodeError->path, log);
        EXPECT_FALSE(decodeError->reason.empty());
        if (!c.reason.empty()) {
            EXPECT_EQ(decodeError->reason, c.reason);
        }
    }
    // Whatever the bytes, no channel holds more than kMaxSamples samples, and each sample is
    // finite.
    for (const ChannelRecord& channel : module.Channels) {
        ASSERT_LE(channel.Count, kMaxSamples);
        for (int k = 1; k <= channel.Count; ++k) {
            ASSERT_TRUE(std::isfinite(channel.Sample(k)));
        }
    }

    c.beforeSave(dir);
    const SaveResult saved = SaveReport(module);
    EXPECT_EQ(saved.status == SaveResult::Status::Written, c.saves)
        << (saved.error ? saved.error->Message() : "");
    if (saved.status == SaveResult::Status::Written) {
        const std::string report = test::ReadFile(saved.reportPath);
        // A written report opens with "Skellan\r\n", holds the Conv. Osc 70/2 line and ends with "
        // V\r\n".
        EXPECT_EQ(report.rfind("Skellan\r\n", 0), 0u);
        EXPECT_NE(report.find("\r\nConv. Osc 70/2       : "), std::string::npos);
        EXPECT_TRUE(report.ends_with(" V\r\n"));
    } else {
        ASSERT_TRUE(saved.error);
        EXPECT_FALSE(saved.error->reason.empty());
        // After a failed decode, the save must report Failed, not any other status.
        if (decodeError) {
            EXPECT_EQ(saved.status, SaveResult::Status::Failed);
        } else if (!c.reason.empty()) {
            EXPECT_EQ(saved.error->reason, c.reason);
        }
    }
    // Where the report's name is still a regular file, it holds the user's bytes; cases that turn
    // it into a fifo or folder skip this.
    if (fs::is_regular_file(reportPath)) {
        EXPECT_EQ(test::ReadFile(reportPath), kUsersFile);
    }
    // The folder may be gone, as in ReportFolderGone; otherwise no name containing ".tmp" may be
    // left in it.
    if (fs::exists(dir.path())) {
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << "left behind: " << entry.path();
        }
    }
}

const std::string kRow = test::TelemetryLine(1, {0, 760, 670, 824, 642, 900, 700, 700, 2, 577});

// A name of 250 bytes gives a report name of 250 bytes too, as ".txt" and ".tlm" have the same
// length. Both cases that change the log before Save expect kLogChanged: the save fails when the
// file at the log's path no longer matches what was decoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileLogs,
    testing::Values(
        HostileCase{"RandomBinary", RandomBytes(1 << 20, 1)},
        HostileCase{"TenMegabyteLineWithoutEnd", kRow + std::string(10 << 20, '-')},
        HostileCase{"NulBytes", std::string(100, '\0') + kRow + std::string("\0\r\n", 3) + kRow},
        HostileCase{"InvalidUtf8MixedWithWindows1252",
                    "-\xD8\xD8\xFF\xC3" + kRow + "\r\n" + kRow + " \xC3\x98\xE2\x82\r\n\xF0\x9F"},
        HostileCase{"LoneCarriageReturns", std::string(1000, '\r') + kRow + "\r" + kRow},
        HostileCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF"},
        HostileCase{"LogIsAFolder", "", [](const test::TempDir&) {}, LogKind::Folder, false, false,
                    "pass.txt", kNotARegularFile},
        HostileCase{"LogIsAFifo", "", [](const test::TempDir&) {}, LogKind::Fifo, false, false,
                    "pass.txt", kNotARegularFile},
        HostileCase{"LogIsADevice", "", [](const test::TempDir&) {}, LogKind::Device, false, false,
                    "pass.txt", kNotARegularFile},
        HostileCase{"LogGrewBeforeSave", kRow + "\r\n",
                    [](const test::TempDir& dir) {
                        test::WriteFile(dir.File("pass.txt"), kRow + "\r\n" + kRow + "\r\n");
                    },
                    LogKind::File, true, false, "pass.txt", kLogChanged},
        HostileCase{"LogReplacedBeforeSave", kRow + "\r\n",
                    [](const test::TempDir& dir) {
                        // Same size, and perhaps the same time: another file all the same.
                        test::WriteFile(dir.File("other.txt"), kRow + "\r\n");
                        // The replacement gets the old file's modification time, so size and time
                        // alone cannot tell it apart.
                        fs::last_write_time(dir.File("other.txt"),
                                            fs::last_write_time(dir.File("pass.txt")));
                        fs::rename(dir.File("other.txt"), dir.File("pass.txt"));
                    },
                    LogKind::File, true, false, "pass.txt", kLogChanged},
        HostileCase{"NameOf250Bytes", kRow + "\r\n", [](const test::TempDir&) {}, LogKind::File,
                    true, true, std::string(246, 'n') + ".txt"},
        // Kept, as any file that is not the log's report; the report takes another name.
        HostileCase{"ReportPathIsAFifo", kRow + "\r\n",
                    [](const test::TempDir& dir) {
                        // The user's file gives way to a fifo at the report's name, and the save
                        // is still expected to write, at another name.
                        fs::remove(dir.File("pass.tlm"));
                        mkfifo(dir.File("pass.tlm").c_str(), 0600);
                    }},
        HostileCase{"LogDeletedBetweenOpenAndSave", kRow + "\r\n",
                    [](const test::TempDir& dir) { fs::remove(dir.File("pass.txt")); },
                    LogKind::File, true, false},
        HostileCase{"ReportFolderGone", kRow + "\r\n",
                    [](const test::TempDir& dir) { fs::remove_all(dir.path()); }, LogKind::File,
                    true, false},
        HostileCase{"ReportPathIsAFolder", kRow + "\r\n",
                    [](const test::TempDir& dir) {
                        // A folder at the report's name is likewise kept while the save still
                        // succeeds.
                        fs::remove(dir.File("pass.tlm"));
                        fs::create_directory(dir.File("pass.tlm"));
                    }}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skellan
