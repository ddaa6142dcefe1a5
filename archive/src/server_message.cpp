/*
 * Turns a multi-line server error message into a single line. Each line is tidied of blanks, and
 * lines left empty are dropped. The first line is kept, and later lines are appended after "; ". A
 * line labelled CONTEXT, LINE, QUERY, STATEMENT or LOCATION, and the lines after it, are left out
 * until a DETAIL or HINT line starts including lines again.
 */
#include "skellan/archive/server_message.h"

#include <vector>

namespace skellan::archive {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The line without blanks at its ends, and runs of blanks inside as one space.
std::string Tidied(std::string_view line) {
    std::string tidy;
    for (const char c : line) {
        if (IsBlank(c)) {
            // A space is added only after a non-blank character, so leading blanks vanish and each
            // run becomes one space; a trailing one is dropped below.
            if (!tidy.empty() && tidy.back() != ' ') {
                tidy += ' ';
            }
        } else {
            tidy += c;
        }
    }
    if (!tidy.empty() && tidy.back() == ' ') {
        tidy.pop_back();
    }
    return tidy;
}

bool StartsWithLabel(std::string_view line, std::string_view label) {
    // The label must be followed by a colon or space, so "LINEAR x" is not taken as LINE, and a
    // line that is only the label matches nothing.
    return line.starts_with(label) && line.size() > label.size() &&
           (line[label.size()] == ':' || line[label.size()] == ' ');
}

}  // namespace

std::string OneLineServerMessage(std::string_view message) {
    std::vector<std::string> lines;
    // With `<=`, the text after the last newline is also taken; an empty or all-blank message
    // leaves no lines and gives "unknown error".
    for (std::size_t at = 0; at <= message.size();) {
        // find returns npos when no newline is left, which the min clamps to the message's end.
        const std::size_t end = std::min(message.find('\n', at), message.size());
        if (std::string line = Tidied(message.substr(at, end - at)); !line.empty()) {
            lines.push_back(std::move(line));
        }
        at = end + 1;
    }
    if (lines.empty()) {
        return "unknown error";
    }
    std::string text = lines.front();
    bool leftOut = false;  // within where the statement failed
    // Example: "ERROR: x\nCONTEXT: f\nline 3\nHINT: y" gives "ERROR: x; HINT: y"; the first line
    // is always kept whatever its label.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (StartsWithLabel(line, "CONTEXT") || StartsWithLabel(line, "LINE") ||
            StartsWithLabel(line, "QUERY") || StartsWithLabel(line, "STATEMENT") ||
            StartsWithLabel(line, "LOCATION")) {
            leftOut = true;
        } else if (StartsWithLabel(line, "DETAIL") || StartsWithLabel(line, "HINT")) {
            leftOut = false;
        }
        if (!leftOut) {
            text += "; " + line;
        }
    }
    return text;
}

}  // namespace skellan::archive
