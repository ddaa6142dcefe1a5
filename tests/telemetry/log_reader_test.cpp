#include "skellan/telemetry/log_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace skellan {
namespace {

std::vector<std::string> LinesOf(const std::string& bytes) {
    test::TempDir dir;
    const std::string path = dir.File("log.txt");
    test::WriteFile(path, bytes);
    LogReader reader;
    EXPECT_FALSE(reader.Open(path));
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.Next(line)) {
        lines.emplace_back(line);
    }
    EXPECT_FALSE(reader.Error());
    return lines;
}

using Lines = std::vector<std::string>;

TEST(LogReader, EveryKindOfLineEnd) {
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinesOf(c.bytes), c.lines) << testing::PrintToString(c.bytes);
    }
}

TEST(LogReader, LinesAcrossChunkBoundaries) {
    // A CR LF split by the chunk boundary is still one line end, and a line longer than
    // several chunks arrives whole.
    const std::size_t chunk = LogReader::kChunkSize;
    const std::string first(chunk - 1, 'x');
    const std::string longLine(3 * chunk + 17, 'y');
    const Lines lines = LinesOf(first + "\r\n" + longLine + "\r\nz");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[1], longLine);
    EXPECT_EQ(lines[2], "z");
}

TEST(LogReader, LastLineStaysReadableAfterTheEnd) {
    test::TempDir dir;
    const std::string path = dir.File("log.txt");
    test::WriteFile(path, "first\nlast\n");
    LogReader reader;
    ASSERT_FALSE(reader.Open(path));
    std::string_view line, last;
    while (reader.Next(line)) {
        last = line;
    }
    EXPECT_EQ(last, "last");
}

TEST(LogReader, UnreadableLogsAreErrorsNamingTheFile) {
    test::TempDir dir;
    LogReader missing;
    const auto error = missing.Open(dir.File("missing.txt"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, dir.File("missing.txt"));
    EXPECT_EQ(error->Message(),
              "Cannot read the log \"" + dir.File("missing.txt") + "\": No such file or directory");

    LogReader folder;
    std::string_view line;
    if (!folder.Open(dir.path().string())) {  // opening a folder succeeds on some systems
        EXPECT_FALSE(folder.Next(line));
        ASSERT_TRUE(folder.Error());
        EXPECT_EQ(folder.Error()->reason, "Is a directory");
    }
}

}  // namespace
}  // namespace skellan
