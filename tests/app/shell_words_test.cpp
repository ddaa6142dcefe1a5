#include "shell_words.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace skellan::cli {
namespace {

TEST(ShellWords, QuotesOnlyWhatTheShellWouldChange) {
    const struct {
        std::string word, quoted;
    } cases[] = {
        {"pass.txt", "pass.txt"},
        {"/home/ham/logs/2026-12-12_22:15,ao7+rx@home=1%.txt",
         "/home/ham/logs/2026-12-12_22:15,ao7+rx@home=1%.txt"},
        {"my pass.txt", "'my pass.txt'"},
        {"", "''"},
        {"it's.txt", "'it'\\''s.txt'"},
        {"$HOME/*.txt", "'$HOME/*.txt'"},
        {"~/a;b|c&d`e`\"f\"", "'~/a;b|c&d`e`\"f\"'"},
        {"line\nbreak", "'line\nbreak'"},
        {"Überpass.txt", "'Überpass.txt'"},
    };
    for (const auto& [word, quoted] : cases) {
        EXPECT_EQ(ShellQuoted(word), quoted) << word;
    }
}

// What a real shell makes of the command is the words it was made of.
TEST(ShellWords, AShellReadsTheCommandBackWordForWord) {
    const std::vector<std::string> words{"printf", "[%s]", "a b", "it's", "",      "$x",      "'",
                                         "\\",     "*",    "-n",  "a\tb", "\"q\"", "pass.txt"};
    FILE* shell = popen(ShellCommand(words).c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string out;
    char buffer[256];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) {
        out.append(buffer, got);
    }
    EXPECT_EQ(pclose(shell), 0);
    std::string expected;
    for (std::size_t i = 2; i < words.size(); ++i) {
        expected += "[" + words[i] + "]";
    }
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace skellan::cli
