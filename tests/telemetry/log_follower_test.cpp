#include "skellan/telemetry/log_follower.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "skellan/files/regular_file.h"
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

// The log as a regular file that counts every byte read from it into `read`.
class CountingFile : public ByteSource {
  public:
    CountingFile(std::unique_ptr<RegularFile> file, std::uint64_t& read)
        : file_(std::move(file)), read_(read) {}

    std::size_t Read(char* into, std::size_t size) override {
        return Counted(file_->Read(into, size));
    }
    std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override {
        return Counted(file_->ReadAt(offset, into, size));
    }
    const std::optional<FileError>& Failure() const override { return file_->Failure(); }
    std::optional<FileStamp> Stamp() const override { return file_->Stamp(); }

  private:
    std::size_t Counted(std::size_t got) {
        read_ += got;
        return got;
    }

    std::unique_ptr<RegularFile> file_;
    std::uint64_t& read_;
};

LogFollower::Opener CountingReads(std::uint64_t& read) {
    return
        [&read](const std::string& path) -> std::variant<std::unique_ptr<ByteSource>, FileError> {
            auto opened = RegularFile::Open(path, "read the log");
            if (auto* error = std::get_if<FileError>(&opened)) {
                return *error;
            }
            return std::make_unique<CountingFile>(
                std::move(std::get<std::unique_ptr<RegularFile>>(opened)), read);
        };
}

// What a printed line is made of.
std::string Described(const DecodedLine& line) {
    std::ostringstream text;
    text << line.row << ' ' << line.time << ' ' << line.text;
    for (int g = 0; g < line.groupCount; ++g) {
        const DecodedLine::Group& group = line.groups[g];
        text << ' ' << group.channel << '=' << FormatValue(group.value) << '/'
             << FormatValue(group.raw) << '@' << group.place;
    }
    return text.str();
}

// Every complete line of the log at `path` as a plain decode of it gives them.
std::vector<std::string> LinesOfAPlainDecode(const std::string& path) {
    Module1 module;
    NullDisplay display;
    InitChannels(module, display);
    auto opened = RegularFile::Open(path, "read the log");
    RegularFile& file = *std::get<std::unique_ptr<RegularFile>>(opened);
    LogReader reader(file);
    LineDecoder decoder(module, 0);
    std::vector<DecodedLine> decoded;
    decoder.RecordLines(&decoded);
    LogLine line;
    while (reader.Next(line)) {
        decoder.Decode(line);
    }
    std::vector<std::string> lines;
    for (const DecodedLine& d : decoded) {
        lines.push_back(Described(d));
    }
    return lines;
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

// However much arrives in one write, each line is handed out as soon as it is decoded,
// none is kept for later, and together they are what a plain decode of the log gives.
TEST_F(Follower, LinesWrittenAtOnceComeOutOneAtATimeAsAPlainDecodeGivesThem) {
    std::string longLine = "-0";
    longLine.append(200'000, '9');  // beyond the read buffer
    const struct {
        const char* name;
        std::string appended;
    } cases[] = {
        {"many buffers of frames", Pass(400)},
        {"a receive log", test::ReceiveLog(Pass(200))},
        {"a line longer than the buffer", Pass(3) + longLine + "\r\n" + Pass(3, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        module = Module1();
        module.CurrentLogPath = path;
        InitChannels(module, display);
        test::WriteFile(path, Pass(1).substr(0, 100));  // ends inside a line
        LogFollower follower(module, display);
        std::vector<std::string> handed;
        follower.HandLinesTo([&](const DecodedLine& line) {
            handed.push_back(Described(line));
            // Handed out as decoded: none waits for the others.
            EXPECT_EQ(module.CompleteLineCount, static_cast<std::int64_t>(handed.size()));
        });
        ASSERT_FALSE(follower.Start());
        Append(path, Pass(1).substr(100) + c.appended);
        const LogFollower::Progress progress = follower.Poll();
        ASSERT_FALSE(progress.error);
        EXPECT_EQ(progress.newLines + 1, static_cast<int>(handed.size()));
        EXPECT_EQ(handed, LinesOfAPlainDecode(path));
        ExpectSameSamples(module, DecodedFresh(path));
        std::filesystem::remove(path);
    }
}

// A line still being written is read once, however long it grows and however often the
// log is looked at; one cut short before its end is read again from its start.
TEST_F(Follower, ALineBeingWrittenIsNotReadAgain) {
    const std::string row = test::TelemetryLine(2, FrameValues(7)[2]);
    const std::string utf8Junk = [] {
        std::string junk;
        while (junk.size() < 1'000'000) {
            junk += "RY \xC3\x98-2";  // "Ø"
        }
        return junk;
    }();
    const struct {
        const char* name;
        std::string waiting;   // the last line so far, without its end
        std::string appended;  // what comes after it, at once
        bool cutShort;         // the log is first cut back to the line's first 5 bytes, below
                               // what was read of it
    } cases[] = {
        {"a short line", row.substr(0, 30), row.substr(30) + "\r\n" + Pass(1, 50), false},
        {"a line far longer than the buffer", row + utf8Junk, "\r\n" + Pass(1, 50), false},
        {"a short line cut short", row.substr(0, 5) + std::string(80, 'x'), row.substr(5) + "\r\n",
         true},
        {"a long line cut short", row.substr(0, 5) + utf8Junk, row.substr(5) + "\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        module = Module1();
        module.CurrentLogPath = path;
        InitChannels(module, display);
        const std::string before = Pass(2);
        test::WriteFile(path, before + c.waiting);
        std::uint64_t read = 0;
        LogFollower follower(module, display, CountingReads(read));
        ASSERT_FALSE(follower.Start());
        for (int poll = 0; poll < 5; ++poll) {
            const LogFollower::Progress progress = follower.Poll();
            ASSERT_FALSE(progress.error);
            ASSERT_EQ(progress.newLines, 0);
        }
        EXPECT_EQ(read, before.size() + c.waiting.size());
        EXPECT_EQ(module.CurrentLine, "QRM");  // the last line so far, whatever came after it

        if (c.cutShort) {
            std::filesystem::resize_file(path, before.size() + 5);
        }
        Append(path, c.appended);
        ASSERT_FALSE(follower.Poll().error);
        ASSERT_FALSE(follower.Poll().error);  // looks at the byte after the last CR
        if (!c.cutShort) {
            EXPECT_LE(read, std::filesystem::file_size(path) + 1);
        }
        ExpectSameSamples(module, DecodedFresh(path));
        EXPECT_EQ(module.CurrentLogStamp->size, std::filesystem::file_size(path));
        std::filesystem::remove(path);
    }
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
