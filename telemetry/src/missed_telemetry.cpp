#include "skellan/telemetry/missed_telemetry.h"

#include <algorithm>

namespace skellan {
namespace {

constexpr std::string_view kLetterDigits = "QWERTYUIOP";  // 1 to 0 in letters shift

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetterDigit(char c) {
    return kLetterDigits.find(c) != std::string_view::npos;
}

// Three groups in a row from `at`: separator, then five characters that `isDigit` takes.
template <typename IsDigitLike>
bool GroupsAt(std::string_view line, std::size_t at, char separator, IsDigitLike isDigit) {
    constexpr std::size_t kGroups = 3;
    if (line.size() - at < kGroups * 6 + 1) {
        return false;
    }
    for (std::size_t g = 0; g < kGroups; ++g) {
        const std::string_view group = line.substr(at + 6 * g, 6);
        if (group[0] != separator || !std::all_of(group.begin() + 1, group.end(), isDigit)) {
            return false;
        }
    }
    return line[at + 6 * kGroups] == separator;
}

template <typename IsDigitLike>
bool HasGroups(std::string_view line, std::size_t from, char separator, IsDigitLike isDigit) {
    for (std::size_t at = line.find(separator, from); at != std::string_view::npos;
         at = line.find(separator, at + 1)) {
        if (GroupsAt(line, at, separator, isDigit)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void MissedTelemetry::Line(std::string_view line) {
    if (unknownPrefix_ && lettersShift_) {
        return;
    }
    if (!unknownPrefix_ && line.size() > 1 && HasGroups(line, 1, '-', IsDigit)) {
        unknownPrefix_ = true;
    }
    if (!lettersShift_ && HasGroups(line, 0, 'A', IsLetterDigit)) {
        lettersShift_ = true;
    }
}

std::string MissedTelemetry::Explanation() const {
    if (lettersShift_) {
        return "Its telemetry was received in letters shift (\"A\" for \"-\", \"Q\" to \"P\" for "
               "1 to 0): the teletype program missed the figures shift.";
    }
    if (unknownPrefix_) {
        return "Its lines hold telemetry after a prefix at the start of the line that Skellan "
               "does not know.";
    }
    return {};
}

}  // namespace skellan
