#include "skellan/telemetry/receiver_log_header.h"

#include "skellan/telemetry/utc_time.h"
#include "skellan/version.h"

namespace skellan {
namespace {

constexpr std::string_view kWriter = "Skellan receiver ";
constexpr std::string_view kSeparator = " | ";
constexpr std::string_view kStart = " | start ";
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kRecording = "recording ";
constexpr std::string_view kListening = "listening ";

// "2026-12-12 22:15:00Z", every field checked.
std::optional<UtcSeconds> ParseStart(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t digits) -> int {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return -1;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    return UtcFromCivil(year, month, day, hour, minute, second);
}

}  // namespace

std::string FormatReceiverLogHeader(ReceiverLogHeader::Source kind, std::string_view source,
                                    UtcSeconds start) {
    std::string line(kWriter);
    line += SKELLAN_VERSION;
    line += kSeparator;
    line += kind == ReceiverLogHeader::Source::Recording ? kRecording : kListening;
    for (const char c : source) {
        line += c == '\r' || c == '\n' ? ' ' : c;
    }
    line += kStart;
    if (start == kNoTime) {
        line += kUnknown;
    } else {
        std::string iso = FormatUtcIso(start);  // 2026-12-12T22:15:00Z
        iso[10] = ' ';
        line += iso;
    }
    return line;
}

std::optional<ReceiverLogHeader> ParseReceiverLogHeader(std::string_view line) {
    if (!line.starts_with(kWriter)) {
        return std::nullopt;
    }
    line.remove_prefix(kWriter.size());
    const std::size_t versionEnd = line.find(kSeparator);
    const std::size_t startAt = line.rfind(kStart);
    if (versionEnd == 0 || versionEnd == std::string_view::npos ||
        startAt == std::string_view::npos || startAt < versionEnd) {
        return std::nullopt;
    }
    ReceiverLogHeader header;
    header.version = std::string(line.substr(0, versionEnd));
    const std::size_t sourceAt = versionEnd + kSeparator.size();
    std::string_view source =
        startAt >= sourceAt ? line.substr(sourceAt, startAt - sourceAt) : std::string_view();
    if (source.starts_with(kRecording)) {
        header.kind = ReceiverLogHeader::Source::Recording;
        source.remove_prefix(kRecording.size());
    } else if (source.starts_with(kListening)) {
        header.kind = ReceiverLogHeader::Source::Listening;
        source.remove_prefix(kListening.size());
    } else {
        return std::nullopt;
    }
    header.source = std::string(source);
    const std::string_view start = line.substr(startAt + kStart.size());
    if (start != kUnknown) {
        const std::optional<UtcSeconds> time = ParseStart(start);
        if (!time) {
            return std::nullopt;
        }
        header.start = *time;
    }
    return header;
}

}  // namespace skellan
