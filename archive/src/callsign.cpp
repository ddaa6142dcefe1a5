/*
 * Normalizes a callsign: ASCII whitespace is trimmed from both ends and ASCII letters are
 * uppercased, leaving every other byte as it is, so " dl1abc\n" becomes "DL1ABC".
 */
#include "skellan/archive/callsign.h"

namespace skellan::archive {

std::string NormalizedCallsign(std::string callsign) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t end = callsign.size();
    // Trimming the end first lets the start scan stop at end, so a string of blanks alone becomes
    // empty.
    while (end > 0 && blank(callsign[end - 1])) {
        --end;
    }
    std::size_t start = 0;
    while (start < end && blank(callsign[start])) {
        ++start;
    }
    callsign = callsign.substr(start, end - start);
    for (char& c : callsign) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return callsign;
}

}  // namespace skellan::archive
