#include "skellan/telemetry/log_follower.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "skellan/telemetry/number_format.h"
#include "test_support.h"

namespace skellan {
namespace {

using test::DecodedFresh;
using test::FrameValues;

// Frames with chatter between them, CR LF and LF line ends and "Ø" for some zeros.
std::string Pass(int frames, int offset = 0) {
    std::string log = "RYRYRY\r\n";
    for (int f = 0; f < frames; ++f) {
        std::string frame = test::Frame(FrameValues(offset + 3 * f));
        if (f % 3 == 1) {
            for (char& c : frame) {
                c = c == '0' ? '\xD8' : c;
            }
        }
        log += frame + (f % 2 == 0 ? "HI HI\r\n" : "QRM\n");
    }
    return log;
}

void Append(const std::string& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

void ExpectSameSamples(const Module1& actual, const Module1& expected) {
    EXPECT_EQ(actual.CompleteLineCount, expected.CompleteLineCount);
    for (int i = 0; i < kChannelCount; ++i) {
        ASSERT_EQ(actual.Channels[i].Count, expected.Channels[i].Count) << i;
        for (int k = 1; k <= actual.Channels[i].Count; ++k) {
            ASSERT_EQ(actual.Channels[i].Sample(k), expected.Channels[i].Sample(k)) << i << k;
            ASSERT_EQ(actual.Channels[i].Origin(k).time, expected.Channels[i].Origin(k).time);
            ASSERT_EQ(actual.Channels[i].Origin(k).raw, expected.Channels[i].Origin(k).raw);
        }
    }
}

class Follower : public testing::Test {
  protected:
    void SetUp() override {
        path = dir.File("pass.txt");
        module.CurrentLogPath = path;
        InitChannels(module, display);
    }

    // Appends `bytes` a few characters at a time, as a teletype program writes, looking
    // for new lines after each piece.
    void AppendAtTeletypePace(LogFollower& follower, const std::string& bytes) {
        std::mt19937 random(5);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t piece = 1 + random() % 7;
            Append(path, std::string_view(bytes).substr(at, piece));
            at += piece;
            const LogFollower::Progress progress = follower.Poll();
            ASSERT_FALSE(progress.error);
            ASSERT_FALSE(progress.startedOver);
        }
    }

    test::TempDir dir;
    std::string path;
    Module1 module;
    test::RecordingDisplay display;
};

TEST_F(Follower, EndsAsADecodeOfTheFinalFile) {
    for (const std::string& appended : {Pass(4), test::ReceiveLog(Pass(3))}) {
        SCOPED_TRACE(appended.substr(0, 20));
        module = Module1();
        module.CurrentLogPath = path;
        test::WriteFile(path, Pass(1).substr(0, 100));  // ends inside a line
        LogFollower follower(module, display);
        ASSERT_FALSE(follower.Start());
        EXPECT_EQ(module.CompleteLineCount, 1);  // the line being written waits for its end
        AppendAtTeletypePace(follower, Pass(1).substr(100) + appended);
        ExpectSameSamples(module, DecodedFresh(path));
        EXPECT_EQ(display.status,
                  path + "   (" + std::to_string(module.CompleteLineCount) + " complete lines)");
        for (int i = 0; i < kChannelCount; ++i) {
            EXPECT_EQ(display.values[i], FormatValue(module.Channels[i].Sample(1))) << i;
        }
        std::filesystem::remove(path);
    }
}

TEST_F(Follower, ALogCutShortOrReplacedStartsOver) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "cut short");
        module = Module1();
        module.CurrentLogPath = path;
        test::WriteFile(path, Pass(2));
        LogFollower follower(module, display);
        ASSERT_FALSE(follower.Start());
        AppendAtTeletypePace(follower, Pass(1, 50));

        const std::string fresh = Pass(1, 90).substr(0, 150);
        if (replace) {
            test::WriteFile(dir.File("new.txt"), fresh);
            std::filesystem::rename(dir.File("new.txt"), path);
        } else {
            std::filesystem::resize_file(path, 0);
            Append(path, fresh);
        }
        const LogFollower::Progress progress = follower.Poll();
        EXPECT_TRUE(progress.startedOver);
        EXPECT_NE(display.status.find(replace ? "(started over: the log was replaced)"
                                              : "(started over: the log was cut short)"),
                  std::string::npos);
        AppendAtTeletypePace(follower, Pass(1, 90).substr(150));
        ExpectSameSamples(module, DecodedFresh(path));
    }
}

TEST_F(Follower, AWriterInAnotherProcessAtItsOwnPace) {
    test::WriteFile(path, "");
    LogFollower follower(module, display);
    ASSERT_FALSE(follower.Start());
    const std::string pass = Pass(3);
    const pid_t writer = fork();
    if (writer == 0) {
        for (std::size_t at = 0; at < pass.size(); at += 11) {
            Append(path, std::string_view(pass).substr(at, 11));
            usleep(200);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(writer, &status, WNOHANG) == 0) {
        ASSERT_FALSE(follower.Poll().error);
    }
    follower.Poll();
    ExpectSameSamples(module, DecodedFresh(path));
}

TEST_F(Follower, ALogThatCannotBeReadIsRefusedAndChangesNothing) {
    module.CurrentLogPath = dir.path().string();
    LogFollower follower(module, display);
    const auto error = follower.Start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason, "not a regular file");
    EXPECT_TRUE(module.DecodedLogs.empty());
    EXPECT_FALSE(follower.Poll().error);  // not following anything
}

}  // namespace
}  // namespace skellan
