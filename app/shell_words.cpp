/*
 * Quotes words for a POSIX shell and joins them into one command line to paste.
 */
#include "shell_words.h"

#include <string_view>

namespace skellan::cli {

std::string ShellQuoted(const std::string& word) {
    constexpr std::string_view kLiteral =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
    // An empty word falls through to the quoting and becomes '', so it still counts as an
    // argument.
    if (!word.empty() && word.find_first_not_of(kLiteral) == std::string::npos) {
        return word;
    }
    std::string quoted(1, '\'');
    for (const char c : word) {
        if (c == '\'') {
            // A quote inside single quotes closes them, adds an escaped quote and reopens: it's
            // becomes 'it'\''s'.
            quoted.append("'\\''");
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('\'');
    return quoted;
}

std::string ShellCommand(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words) {
        if (!command.empty()) {
            command.push_back(' ');
        }
        command += ShellQuoted(word);
    }
    return command;
}

}  // namespace skellan::cli
