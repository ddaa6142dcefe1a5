#include "skellan/telemetry/receive_prefix.h"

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

// "(YYYY-MM-DD HH:MMZ): "
bool Timestamp(std::string_view line, std::size_t& at, UtcSeconds& time) {
    int year, month, day, hour, minute;
    if (!Expect(line, at, "(") || !Number(line, at, 4, year) || !Expect(line, at, "-") ||
        !Number(line, at, 2, month) || !Expect(line, at, "-") || !Number(line, at, 2, day) ||
        !Expect(line, at, " ") || !Number(line, at, 2, hour) || !Expect(line, at, ":") ||
        !Number(line, at, 2, minute) || !Expect(line, at, "Z): ")) {
        return false;
    }
    static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] || hour > 23 ||
        minute > 59) {
        return false;
    }
    time = UtcFromCivil(year, month, day, hour, minute);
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
    UtcSeconds time = kNoTime;
    if (!Timestamp(line, at, time)) {
        return {};
    }
    return {at, time};
}

}  // namespace skellan
