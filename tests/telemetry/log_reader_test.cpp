#include "skellan/telemetry/log_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace skellan {
namespace {

using Lines = std::vector<std::string>;

struct ReadSizes {
    std::size_t buffer;
    std::size_t largestRead;
};

// Buffers and reads from the smallest to the program's own, so that lines, line ends and
// the byte-order mark cross every kind of boundary and long lines stream through.
constexpr ReadSizes kReadSizes[] = {{16, 1}, {16, 5},   {17, SIZE_MAX},
                                    {64, 7}, {300, 64}, {LogReader::kChunkSize, SIZE_MAX}};

// The line put together again whole, checking what the reader says of it.
std::string Whole(LogReader& reader, const LogLine& line, const std::string& bytes) {
    std::string whole;
    EXPECT_TRUE(reader.ForEachPiece(line, [&](std::string_view piece) {
        whole.append(piece);
        return true;
    }));
    EXPECT_EQ(whole, bytes.substr(line.offset, line.length));
    if (line.whole) {
        EXPECT_EQ(line.bytes, whole);
    } else {
        EXPECT_EQ(line.bytes, whole.substr(0, kLongLineHeadBytes));
        EXPECT_EQ(line.utf8, IsUtf8(whole)) << testing::PrintToString(whole);
    }
    return whole;
}

// Every line of `bytes`, each put together again whole.
Lines LinesOf(const std::string& bytes, ReadSizes sizes) {
    MemorySource source(bytes, sizes.largestRead);
    LogReader reader(source, sizes.buffer);
    Lines lines;
    LogLine line;
    while (reader.Next(line)) {
        lines.push_back(Whole(reader, line, bytes));
    }
    EXPECT_FALSE(reader.Error());
    EXPECT_EQ(reader.bytesRead(), bytes.size());
    return lines;
}

// A log being written: only its first `written` bytes are there so far. Counts what is read.
class GrowingSource : public ByteSource {
  public:
    GrowingSource(const std::string& bytes, std::size_t largestRead)
        : bytes_(bytes), largestRead_(largestRead) {}

    std::size_t Read(char* into, std::size_t size) override {
        const std::size_t got = ReadAt(position_, into, std::min(size, largestRead_));
        position_ += got;
        read += got;
        return got;
    }
    std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override {
        const std::size_t got =
            offset < written ? std::min<std::size_t>(size, written - offset) : 0;
        bytes_.copy(into, got, offset);
        return got;
    }
    const std::optional<FileError>& Failure() const override { return failure_; }

    std::size_t written = 0;
    std::size_t read = 0;

  private:
    const std::string& bytes_;
    std::size_t largestRead_;
    std::size_t position_ = 0;
    std::optional<FileError> failure_;
};

// The lines of `bytes` as a reader that reads as the log grows gives them, while the log is
// written `piece` bytes at a time and read after each piece.
Lines LinesWhileWritten(const std::string& bytes, ReadSizes sizes, std::size_t piece) {
    GrowingSource source(bytes, sizes.largestRead);
    LogReader reader(source, sizes.buffer);
    reader.ReadAsItGrows();
    Lines lines;
    LogLine line;
    while (source.written < bytes.size()) {
        source.written = std::min(bytes.size(), source.written + piece);
        while (reader.Next(line)) {
            EXPECT_NE(line.end, '\0');
            lines.push_back(Whole(reader, line, bytes));
        }
    }
    EXPECT_FALSE(reader.Error());
    EXPECT_EQ(source.read, bytes.size());  // each byte once
    return lines;
}

struct LineEndCase {
    std::string bytes;
    Lines lines;
};

std::vector<LineEndCase> LineEndCases() {
    const std::string longLine(1000, 'y');
    const std::string longUtf8 = std::string(500, 'u') + "\xC3\x98" + std::string(500, 'v');
    const std::string longBroken = longUtf8 + "\xC3";
    return {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},  // LF then CR are two line ends
        {"\n", {""}},
        {"\r\n", {""}},
        {"\r\r\n", {"", ""}},
        {"\xEF\xBB\xBF", {}},
        {"\xEF\xBB\xBF"
         "a\r\n",
         {"a"}},
        {"\xEF\xBB", {"\xEF\xBB"}},
        {"b\xEF\xBB\xBF", {"b\xEF\xBB\xBF"}},  // only at the very start
        {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
        {longLine + "\r\n" + longLine + "\r" + longLine, {longLine, longLine, longLine}},
        {"x\r\n" + longUtf8 + "\r\n" + longBroken + "\n", {"x", longUtf8, longBroken}},
        {"\xEF\xBB\xBF" + longLine + "\r\n\r\n", {longLine, ""}},
    };
}

TEST(LogReader, EveryKindOfLineEndThroughEveryBufferSize) {
    for (const ReadSizes sizes : kReadSizes) {
        for (const LineEndCase& c : LineEndCases()) {
            EXPECT_EQ(LinesOf(c.bytes, sizes), c.lines)
                << testing::PrintToString(c.bytes.substr(0, 40)) << " buffer " << sizes.buffer
                << " reads " << sizes.largestRead;
        }
    }
}

// A log still being written gives the same lines, each as soon as its end is there, but
// not a last line without an end, and never reads a byte twice however long a line waits.
TEST(LogReader, ALogStillBeingWrittenGivesEachEndedLineOnce) {
    for (const ReadSizes sizes : kReadSizes) {
        for (const std::size_t piece : {1, 3, 700}) {
            for (LineEndCase c : LineEndCases()) {
                if (!c.bytes.empty() && c.bytes.back() != '\n' && c.bytes.back() != '\r' &&
                    !c.lines.empty()) {
                    c.lines.pop_back();  // still waiting for its end
                }
                EXPECT_EQ(LinesWhileWritten(c.bytes, sizes, piece), c.lines)
                    << testing::PrintToString(c.bytes.substr(0, 40)) << " buffer " << sizes.buffer
                    << " reads " << sizes.largestRead << " pieces " << piece;
            }
        }
    }
}

TEST(LogReader, LastLineStaysReadableAfterTheEnd) {
    for (const std::string& last : {std::string("last"), std::string(100, 'z')}) {
        const std::string bytes = "first\n" + last + "\n";
        MemorySource source(bytes);
        LogReader reader(source, 32);
        LogLine line, lastLine;
        while (reader.Next(line)) {
            lastLine = line;
        }
        EXPECT_EQ(lastLine.bytes, last.substr(0, kLongLineHeadBytes));
    }
}

TEST(LogReader, StopsAtAFailedRead) {
    test::FailingOnSecondRead source("first\nsecond\nthird\n", 8);
    LogReader reader(source);
    Lines lines;
    LogLine line;
    while (reader.Next(line)) {
        lines.emplace_back(line.bytes);
    }
    EXPECT_EQ(lines, Lines{"first"});
    ASSERT_TRUE(reader.Error());
    EXPECT_EQ(reader.Error()->reason, "Input/output error");
}

}  // namespace
}  // namespace skellan
