#include "skellan/telemetry/log_reader.h"

#include <gtest/gtest.h>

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

// Every line of `bytes`, put together again whole, checking what the reader says of each.
Lines LinesOf(const std::string& bytes, ReadSizes sizes) {
    MemorySource source(bytes, sizes.largestRead);
    LogReader reader(source, sizes.buffer);
    Lines lines;
    LogLine line;
    while (reader.Next(line)) {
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
        lines.push_back(whole);
    }
    EXPECT_FALSE(reader.Error());
    EXPECT_EQ(reader.bytesRead(), bytes.size());
    return lines;
}

TEST(LogReader, EveryKindOfLineEndThroughEveryBufferSize) {
    const std::string longLine(1000, 'y');
    const std::string longUtf8 = std::string(500, 'u') + "\xC3\x98" + std::string(500, 'v');
    const std::string longBroken = longUtf8 + "\xC3";
    const struct {
        std::string bytes;
        Lines lines;
    } cases[] = {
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
    for (const ReadSizes sizes : kReadSizes) {
        for (const auto& c : cases) {
            EXPECT_EQ(LinesOf(c.bytes, sizes), c.lines)
                << testing::PrintToString(c.bytes.substr(0, 40)) << " buffer " << sizes.buffer
                << " reads " << sizes.largestRead;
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
