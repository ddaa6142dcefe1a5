#include "skellan/telemetry/log_line.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace skellan {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr char32_t kSlashedZero = 0x00D8;  // "Ø"
constexpr unsigned char kSlashedZeroWindows1252 = 0xD8;

// Decodes one UTF-8 sequence at bytes[i]; returns its length, or 0 when it is not valid
// (overlong forms, surrogates and values past U+10FFFF are not valid).
std::size_t DecodeUtf8(std::string_view bytes, std::size_t i, char32_t& codePoint) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > bytes.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

char ColumnCharacter(char32_t codePoint) {
    if (codePoint == kSlashedZero) {
        return '0';
    }
    return codePoint < 0x80 ? static_cast<char>(codePoint) : kOtherCharacter;
}

bool IsRowDigit(char c) {
    return c >= '0' && c <= '5';
}

}  // namespace

bool IsAscii(std::string_view bytes) {
    std::size_t i = 0;
    std::uint64_t seen = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        seen |= word;
    }
    for (; i < bytes.size(); ++i) {
        seen |= static_cast<unsigned char>(bytes[i]);
    }
    return (seen & kHighBits) == 0;
}

bool IsUtf8(std::string_view bytes) {
    char32_t codePoint = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = DecodeUtf8(bytes, i, codePoint);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

LineColumns::LineColumns(std::string_view line) {
    const std::string_view head = line.substr(0, kTelemetryColumns);
    if (IsAscii(head)) {
        text_ = head;
        return;
    }
    std::size_t count = 0;
    if (IsUtf8(line)) {
        char32_t codePoint = 0;
        for (std::size_t i = 0; i < line.size() && count < decoded_.size();) {
            i += DecodeUtf8(line, i, codePoint);
            decoded_[count++] = ColumnCharacter(codePoint);
        }
    } else {
        // Windows-1252: one byte, one character, whatever the byte.
        for (; count < head.size(); ++count) {
            decoded_[count] = ColumnCharacter(static_cast<unsigned char>(head[count]));
        }
    }
    text_ = std::string_view(decoded_.data(), count);
}

bool IsCompleteLine(std::string_view columns) {
    return columns.size() >= kCompleteLineMinColumns && columns[0] == '-' && columns[6] == '-' &&
           columns[12] == '-' && columns[18] == '-' && columns[54] == '-';
}

int RecognizeRow(std::string_view columns) {
    std::array<int, 6> votes{};
    for (int g = 0; g < 10; ++g) {
        const std::string_view id = GroupOf(columns, g).id;
        if (id.size() == 2 && IsRowDigit(id[0]) && id[1] == '0' + g) {
            ++votes[id[0] - '0'];
        }
    }
    const std::string_view mark = columns.substr(std::min<std::size_t>(49, columns.size()), 5);
    if (mark.size() == 5 && IsRowDigit(mark[0]) && mark.substr(1) == "0000") {
        ++votes[mark[0] - '0'];
    }
    int best = -1;
    int bestVotes = 0;
    bool tie = false;
    for (int r = 0; r < 6; ++r) {
        if (votes[r] > bestVotes) {
            best = r, bestVotes = votes[r], tie = false;
        } else if (votes[r] == bestVotes && bestVotes > 0) {
            tie = true;
        }
    }
    return tie ? -1 : best;
}

GroupFields GroupOf(std::string_view columns, int group) {
    const std::size_t idStart = 1 + 6 * static_cast<std::size_t>(group);
    if (columns.size() < idStart + 2) {
        return {};
    }
    return {columns.substr(idStart, 2), columns.substr(idStart + 2, 3)};
}

void AppendWithZeroReplaced(std::string& out, std::string_view line) {
    if (IsAscii(line)) {
        out.append(line);
        return;
    }
    const std::size_t start = out.size();
    out.append(line);
    if (IsUtf8(line)) {
        // "Ø" is C3 98 in UTF-8: the two bytes become one "0".
        std::size_t write = start;
        for (std::size_t read = start; read < out.size(); ++read) {
            if (out[read] == '\xC3' && read + 1 < out.size() && out[read + 1] == '\x98') {
                out[write++] = '0';
                ++read;
            } else {
                out[write++] = out[read];
            }
        }
        out.resize(write);
    } else {
        std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                     static_cast<char>(kSlashedZeroWindows1252), '0');
    }
}

}  // namespace skellan
