#include "skellan/telemetry/utc_time.h"

#include <chrono>

#include "skellan/files/regular_file.h"

#include <cstdio>

namespace skellan {
namespace {

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm, public domain).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

Civil CivilFromUtc(UtcSeconds time) {
    std::int64_t days = time / 86400;
    std::int64_t rest = time % 86400;
    if (rest < 0) {
        rest += 86400, --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    return {year,
            month,
            day,
            static_cast<unsigned>(rest / 3600),
            static_cast<unsigned>(rest / 60 % 60),
            static_cast<unsigned>(rest % 60)};
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

bool IsCivilTime(int year, int month, int day, int hour, int minute, int second) {
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60) {
        return false;
    }
    const int days = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    return day <= days && (second < 60 || (hour == 23 && minute == 59));
}

UtcSeconds UtcFromCivil(int year, int month, int day, int hour, int minute, int second) {
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

std::string FormatUtc(UtcSeconds time) {
    const Civil c = CivilFromUtc(time);
    char text[48];
    if (c.second == 0) {
        std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02uZ",
                      static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute);
    } else {
        std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02uZ",
                      static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
    }
    return text;
}

std::string FormatUtcIso(UtcSeconds time) {
    const Civil c = CivilFromUtc(time);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ",
                  static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
    return text;
}

namespace {

// Reads `digits` digits at `at`.
bool Digits(std::string_view text, std::size_t& at, int digits, int& value) {
    value = 0;
    for (int i = 0; i < digits; ++i, ++at) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9') {
            return false;
        }
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

bool Separator(std::string_view text, std::size_t& at, std::string_view allowed) {
    if (at < text.size() && allowed.find(text[at]) != std::string_view::npos) {
        ++at;
        return true;
    }
    return false;
}

bool SaysUtc(std::string_view rest) {
    const auto startsWith = [&](std::string_view word) {
        if (rest.size() < word.size()) {
            return false;
        }
        for (std::size_t i = 0; i < word.size(); ++i) {
            if ((rest[i] | 0x20) != word[i]) {
                return false;
            }
        }
        return true;
    };
    if (!rest.empty() && (rest[0] == 'Z' || rest[0] == 'z')) {
        return rest.size() == 1 || !((rest[1] | 0x20) >= 'a' && (rest[1] | 0x20) <= 'z');
    }
    if (!rest.empty() && (rest[0] == '_' || rest[0] == ' ' || rest[0] == '-')) {
        rest.remove_prefix(1);
    }
    return startsWith("utc") || startsWith("+00:00") || startsWith("+0000");
}

// A date and time starting at `at`, in either of the usual shapes, marked as UTC.
UtcSeconds TimeAt(std::string_view text, std::size_t at) {
    int year, month, day, hour, minute, second = 0;
    const bool dashed = at + 4 < text.size() && text[at + 4] == '-';
    if (!Digits(text, at, 4, year) || (dashed && !Separator(text, at, "-")) ||
        !Digits(text, at, 2, month) || (dashed && !Separator(text, at, "-")) ||
        !Digits(text, at, 2, day) || !Separator(text, at, "_-T ") || !Digits(text, at, 2, hour)) {
        return kNoTime;
    }
    const std::string_view timeSeparators = dashed ? ":-." : "";
    const bool separated = Separator(text, at, timeSeparators);
    if (!Digits(text, at, 2, minute)) {
        return kNoTime;
    }
    // Seconds are optional, in the shape of the rest.
    std::size_t afterSeconds = at;
    if ((!separated || Separator(text, afterSeconds, timeSeparators)) &&
        Digits(text, afterSeconds, 2, second)) {
        at = afterSeconds;
    } else {
        second = 0;
    }
    if (year < 1970 || !IsCivilTime(year, month, day, hour, minute, second) || second > 59 ||
        !SaysUtc(text.substr(at))) {
        return kNoTime;
    }
    return UtcFromCivil(year, month, day, hour, minute, second);
}

}  // namespace

std::optional<UtcSeconds> ParseUtcTime(std::string_view text, bool endOfDay) {
    std::size_t at = 0;
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (!Digits(text, at, 4, year) || !Separator(text, at, "-") || !Digits(text, at, 2, month) ||
        !Separator(text, at, "-") || !Digits(text, at, 2, day)) {
        return std::nullopt;
    }
    UtcSeconds last = 0;  // how much later the end of what the text names is
    if (at == text.size()) {
        last = 86400 - 1;
    } else {
        if (!Separator(text, at, "T ") || !Digits(text, at, 2, hour) || !Separator(text, at, ":") ||
            !Digits(text, at, 2, minute)) {
            return std::nullopt;
        }
        if (Separator(text, at, ":")) {
            if (!Digits(text, at, 2, second)) {
                return std::nullopt;
            }
        } else {
            last = 59;
        }
        Separator(text, at, "Zz");
    }
    if (at != text.size() || !IsCivilTime(year, month, day, hour, minute, second)) {
        return std::nullopt;
    }
    return UtcFromCivil(year, month, day, hour, minute, second) + (endOfDay ? last : 0);
}

UtcSeconds UtcTimeInText(std::string_view text) {
    for (std::size_t at = 0; at + 4 <= text.size(); ++at) {
        const bool startsNumber = text[at] >= '0' && text[at] <= '9' &&
                                  (at == 0 || text[at - 1] < '0' || text[at - 1] > '9');
        if (startsNumber) {
            if (const UtcSeconds time = TimeAt(text, at); time != kNoTime) {
                return time;
            }
        }
    }
    return kNoTime;
}

UtcSeconds UtcNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<UtcSeconds> ModifiedUtc(const std::string& path) {
    const std::optional<FileStamp> stamp = StampOfPath(path);
    if (!stamp) {
        return std::nullopt;
    }
    // Whole seconds, rounded down also before 1970.
    const std::int64_t nanoseconds = stamp->modifiedNanoseconds;
    return nanoseconds >= 0 ? nanoseconds / 1000000000 : -((-nanoseconds + 999999999) / 1000000000);
}

}  // namespace skellan
