// Decodes arbitrary bytes as a log into a fresh channel table and writes its report.
// After every input: no channel holds more than 300 samples, every sample is finite, the
// complete-line count matches an independent simple count, and the report holds exactly
// the complete lines.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "skellan/report/report.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/log_line.h"

namespace {

// Code points of a strictly valid UTF-8 line, or nothing.
bool DecodeUtf8(std::string_view bytes, std::vector<std::uint32_t>& out) {
    out.clear();
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        int extra = 0;
        if (b >= 0x80) {
            if ((b & 0xE0) == 0xC0) {
                extra = 1;
            } else if ((b & 0xF0) == 0xE0) {
                extra = 2;
            } else if ((b & 0xF8) == 0xF0) {
                extra = 3;
            } else {
                return false;
            }
        }
        std::uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= bytes.size())
                return false;
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static const std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// The row rule as plainly as it can be written.
skellan::RowVote ReferenceVote(const std::vector<std::uint32_t>& chars) {
    int votes[6] = {};
    unsigned groups[6] = {};
    for (std::size_t g = 0; g < 10; ++g) {
        const std::size_t id = 1 + 6 * g;
        if (id + 1 < chars.size() && chars[id] >= '0' && chars[id] <= '5' &&
            chars[id + 1] == '0' + g) {
            ++votes[chars[id] - '0'];
            groups[chars[id] - '0'] |= 1u << g;
        }
    }
    if (chars.size() >= 54 && chars[49] >= '0' && chars[49] <= '5' && chars[50] == '0' &&
        chars[51] == '0' && chars[52] == '0' && chars[53] == '0') {
        ++votes[chars[49] - '0'];
    }
    int best = -1, most = 0, holders = 0;
    for (int r = 0; r < 6; ++r) {
        if (votes[r] > most) {
            best = r, most = votes[r], holders = 1;
        } else if (votes[r] == most && most > 0) {
            ++holders;
        }
    }
    if (holders != 1)
        return {};
    return {best, groups[best]};
}

bool ReferenceComplete(std::string_view line) {
    std::vector<std::uint32_t> chars;
    if (!DecodeUtf8(line, chars)) {
        chars.assign(line.begin(), line.end());
        for (auto& c : chars)
            c &= 0xFF;
    }
    for (auto& c : chars) {
        if (c == 0xD8)
            c = '0';
    }
    const bool complete = chars.size() >= 55 && chars[0] == '-' && chars[6] == '-' &&
                          chars[12] == '-' && chars[18] == '-' && chars[54] == '-';
    if (complete) {
        const skellan::RowVote expected = ReferenceVote(chars);
        const skellan::RowVote actual = skellan::VoteRow(skellan::LineColumns(line).text());
        if (expected.row != actual.row || (expected.row >= 0 && expected.groups != actual.groups)) {
            std::abort();
        }
    }
    return complete;
}

std::int64_t ReferenceCompleteLines(std::string_view data) {
    if (data.substr(0, 3) == "\xEF\xBB\xBF")
        data.remove_prefix(3);
    std::int64_t count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r' || data[i] == '\n') {
            count += ReferenceComplete(data.substr(start, i - start)) ? 1 : 0;
            if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < data.size())
        count += ReferenceComplete(data.substr(start)) ? 1 : 0;
    return count;
}

const std::string& LogPath() {
    static const std::string path = "/tmp/skellan-fuzz-" + std::to_string(getpid()) + ".txt";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::FILE* file = std::fopen(LogPath().c_str(), "wb");
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    skellan::Module1 module;
    skellan::NullDisplay display;
    module.CurrentLogPath = LogPath();
    skellan::InitChannels(module, display);
    if (skellan::DecodeLog(module, display))
        std::abort();
    for (const auto& channel : module.Channels) {
        if (channel.Count < 0 || channel.Count > skellan::kMaxSamples)
            std::abort();
        for (int k = 1; k <= channel.Count; ++k) {
            if (!std::isfinite(channel.Sample(k)))
                std::abort();
        }
    }
    if (module.CompleteLineCount != ReferenceCompleteLines(bytes))
        std::abort();

    const skellan::SaveResult saved = skellan::SaveReport(module);
    if (saved.error)
        std::abort();
    std::FILE* report = std::fopen(saved.reportPath.c_str(), "rb");
    std::int64_t lineEnds = 0;
    int previous = 0;
    for (int c; (c = std::fgetc(report)) != EOF; previous = c) {
        lineEnds += (previous == '\r' && c == '\n') ? 1 : 0;
    }
    std::fclose(report);
    if (lineEnds != 4 + module.CompleteLineCount + 3 + skellan::kChannelCount)
        std::abort();
    return 0;
}
