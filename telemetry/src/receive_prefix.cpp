#include "skellan/telemetry/receive_prefix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "skellan/telemetry/utc_time.h"

namespace skellan {
namespace {

constexpr std::size_t kLongestFrequency = 16;
constexpr std::size_t kLongestMode = 16;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsModeCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '/' ||
           c == '_';
}

// Reads `literal` at `at`.
bool Expect(std::string_view line, std::size_t& at, std::string_view literal) {
    if (line.substr(at, literal.size()) != literal) {
        return false;
    }
    at += literal.size();
    return true;
}

bool Number(std::string_view line, std::size_t& at, int digits, int& value) {
    value = 0;
    for (int i = 0; i < digits; ++i, ++at) {
        if (at >= line.size() || !IsDigit(line[at])) {
            return false;
        }
        value = value * 10 + (line[at] - '0');
    }
    return true;
}

// "(YYYY-MM-DD HH:MMZ): ", or with seconds "(YYYY-MM-DD HH:MM:SSZ): "
bool Timestamp(std::string_view line, std::size_t& at, UtcSeconds& time) {
    int year, month, day, hour, minute, second = 0;
    if (!Expect(line, at, "(") || !Number(line, at, 4, year) || !Expect(line, at, "-") ||
        !Number(line, at, 2, month) || !Expect(line, at, "-") || !Number(line, at, 2, day) ||
        !Expect(line, at, " ") || !Number(line, at, 2, hour) || !Expect(line, at, ":") ||
        !Number(line, at, 2, minute)) {
        return false;
    }
    if (Expect(line, at, ":") && (!Number(line, at, 2, second) || second > 59)) {
        return false;
    }
    if (!Expect(line, at, "Z): ")) {
        return false;
    }
    if (!IsCivilTime(year, month, day, hour, minute, second)) {
        return false;
    }
    time = UtcFromCivil(year, month, day, hour, minute, second);
    return true;
}

// "(+H:MM:SS): ", hours of one to three digits: time since the start of a recording whose
// own time is not known.
bool Offset(std::string_view line, std::size_t& at, std::int64_t& seconds) {
    if (!Expect(line, at, "(+")) {
        return false;
    }
    const std::size_t start = at;
    std::int64_t hours = 0;
    while (at < line.size() && at - start < 3 && IsDigit(line[at])) {
        hours = hours * 10 + (line[at++] - '0');
    }
    int minutes, rest;
    if (at == start || !Expect(line, at, ":") || !Number(line, at, 2, minutes) || minutes > 59 ||
        !Expect(line, at, ":") || !Number(line, at, 2, rest) || rest > 59 ||
        !Expect(line, at, "): ")) {
        return false;
    }
    seconds = hours * 3600 + minutes * 60 + rest;
    return true;
}

// A run of characters accepted by `accepts`, 1 to `longest` of them.
template <typename Accepts>
bool Run(std::string_view line, std::size_t& at, std::size_t longest, Accepts accepts) {
    const std::size_t start = at;
    while (at < line.size() && at - start < longest && accepts(line[at])) {
        ++at;
    }
    return at > start && (at >= line.size() || !accepts(line[at]));
}

}  // namespace

ReceivePrefix ParseReceivePrefix(std::string_view line) {
    std::size_t at = 0;
    if (!Expect(line, at, "RX ")) {
        return {};
    }
    if (at < line.size() && line[at] != '(') {
        // "RX <frequency> : <MODE> (...)", the frequency digits with at most one point
        const std::size_t start = at;
        while (at < line.size() && at - start < kLongestFrequency &&
               (IsDigit(line[at]) ||
                (line[at] == '.' && at > start &&
                 line.substr(start, at - start).find('.') == std::string_view::npos))) {
            ++at;
        }
        if (at == start || !Expect(line, at, " : ") ||
            !Run(line, at, kLongestMode, IsModeCharacter) || !Expect(line, at, " ")) {
            return {};
        }
    }
    std::int64_t offset = 0;
    // A failed offset leaves `at` where it stopped; the timestamp is read from the start.
    if (std::size_t offsetEnd = at; at == 3 && Offset(line, offsetEnd, offset)) {
        return {offsetEnd, kNoTime, offset};
    }
    UtcSeconds time = kNoTime;
    if (!Timestamp(line, at, time)) {
        return {};
    }
    return {at, time};
}

std::string FormatReceivePrefix(UtcSeconds start, double seconds) {
    const auto whole = static_cast<std::int64_t>(std::max(0.0, std::floor(seconds)));
    if (start != kNoTime) {
        std::string time = FormatUtc(start + whole);
        if (time.size() == 17) {  // "2026-12-12 22:15Z": the seconds are always written
            time.insert(16, ":00");
        }
        return "RX (" + time + "): ";
    }
    char text[48];
    std::snprintf(text, sizeof text,
                  "RX (+%lld:%02lld:%02lld): ", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
    return text;
}

}  // namespace skellan
