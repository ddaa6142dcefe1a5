#pragma once

#include <string>
#include <vector>

namespace skellan::cli {

// `word` as a POSIX shell reads it back unchanged: as it is when it holds only characters
// the shell takes literally, otherwise in single quotes.
std::string ShellQuoted(const std::string& word);

// The words quoted, joined by spaces: a command to paste into a shell.
std::string ShellCommand(const std::vector<std::string>& words);

}  // namespace skellan::cli
