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
    if (text.size() != 20 || text[10] != ' ' || text[19] != 'Z') {
        return std::nullopt;
    }
    return ParseUtcTime(text);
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
