/*
 * Turns the raw bytes of a telemetry log line into the characters of its leading columns and reads
 * structure from them. A head that is ASCII is used in place; otherwise the line is decoded as
 * UTF-8 when it validates and as Windows-1252 when it does not, with "Ø" becoming "0" and every
 * other non-ASCII character becoming kOtherCharacter. IsCompleteLine and VoteRow read dashes, row
 * digits and group ids at fixed columns, six per group. ZeroReplacer applies the same Ø-to-0
 * rewrite to whole text, carrying a split UTF-8 "Ø" across pieces.
 */
#include "skellan/telemetry/log_line.h"

#include <algorithm>
#include <cstdint>

#include "words.h"

namespace skellan {
namespace {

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
    // Leads C0 and C1 could only start overlong two-byte forms, and leads from F5 up could only
    // give values past U+10FFFF. For C3 98, codePoint starts at 0x03 and becomes (0x03 << 6) |
    // 0x18 = 0xD8, "Ø".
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

// Windows-1252 byte to column character, one lookup per byte.
const std::array<char, 256> kWindows1252Columns = [] {
    // Each byte is taken as its own code point. Windows-1252 D8 is "Ø" with the same value as
    // U+00D8, so ColumnCharacter maps it to "0" and every other byte from 80 up to
    // kOtherCharacter.
    std::array<char, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        table[static_cast<std::size_t>(byte)] = ColumnCharacter(static_cast<char32_t>(byte));
    }
    return table;
}();

// FF in every byte of the word that is D8 ("Ø" in Windows-1252), 00 in the others.
std::uint64_t SlashedZeroBytes(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = ~kHighBits;
    // XOR with D8 in every byte turns each matching byte into 00. Adding 7F to a byte's low seven
    // bits sets its high bit when any of them is set, without carrying into the next byte; ORing x
    // adds bytes whose own high bit is set. After negation, only all-zero bytes keep a high bit,
    // which is shifted to 01 and multiplied out to FF.
    const std::uint64_t x = word ^ (kOnes * kSlashedZeroWindows1252);
    const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x) & kHighBits;  // exact, no borrow
    return (zero >> 7) * 0xFF;
}

// Eight Windows-1252 bytes at once: ASCII stays, D8 ("Ø") becomes "0", any other byte
// from 80 up becomes kOtherCharacter.
std::uint64_t Windows1252Columns(std::uint64_t word) {
    const std::uint64_t high = word & kHighBits;
    const std::uint64_t highBytes = (high >> 7) * 0xFF;
    const std::uint64_t slashedZeroBytes = SlashedZeroBytes(word);
    // Three disjoint parts are ORed: bytes below 80 as they are, other high bytes reduced to their
    // high bit 80, and "0" in each D8 byte.
    return (word & ~highBytes) | (high & ~slashedZeroBytes) | (kOnes * '0' & slashedZeroBytes);
}

bool IsRowDigit(char c) {
    return c >= '0' && c <= '5';
}

}  // namespace

bool IsAscii(std::string_view bytes) {
    std::uint64_t seen = 0;
    if (bytes.size() >= 8) {
        // The loop stops short of the last word so that the final load always covers the tail: 12
        // bytes give loads at 0 and at 4, while 8 bytes give a single load at 0.
        for (std::size_t i = 0; i + 8 < bytes.size(); i += 8) {
            seen |= LoadWord(bytes.data() + i);
        }
        seen |= LoadWord(bytes.data() + bytes.size() - 8);  // overlapping what came before
    } else {
        for (const char c : bytes) {
            seen |= static_cast<unsigned char>(c);
        }
    }
    return (seen & kHighBits) == 0;
}

bool IsUtf8(std::string_view bytes) {
    Utf8Validator validator;
    validator.Feed(bytes);
    return validator.Finish();
}

void Utf8Validator::Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (valid_ && i < bytes.size()) {
        if (needed_ == 0) {
            while (i + 8 <= bytes.size() && (LoadWord(bytes.data() + i) & kHighBits) == 0) {
                i += 8;
            }
            if (i == bytes.size()) {
                break;
            }
        }
        const auto byte = static_cast<unsigned char>(bytes[i++]);
        if (needed_ > 0) {
            // Only the first continuation byte gets the narrowed range, and the range resets to
            // 80–BF for the rest. needed_, low_ and high_ survive between calls, so a sequence
            // split across two Feeds is checked as one.
            valid_ = byte >= low_ && byte <= high_;
            --needed_;
            low_ = 0x80, high_ = 0xBF;
            continue;
        }
        if (byte < 0x80) {
            continue;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            needed_ = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            needed_ = 2;
            low_ = byte == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
            high_ = byte == 0xED ? 0x9F : 0xBF;  // no surrogates
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            needed_ = 3;
            low_ = byte == 0xF0 ? 0x90 : 0x80;
            high_ = byte == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
        } else {
            valid_ = false;
        }
    }
}

LineColumns::LineColumns(std::string_view line) {
    // Only the first kTelemetryColumns bytes matter. An ASCII head is viewed in place, so text_
    // points into the caller's line, while the UTF-8 verdict looks at the whole line.
    const std::string_view head = line.substr(0, kTelemetryColumns);
    if (IsAscii(head)) {
        text_ = head;
        return;
    }
    Decode(line, IsUtf8(line));
}

// For a line of which only the start is held, the caller states whether the whole line is UTF-8.
LineColumns::LineColumns(std::string_view start, bool utf8) {
    const std::string_view head = start.substr(0, kTelemetryColumns);
    if (IsAscii(head)) {
        text_ = head;
        return;
    }
    Decode(start, utf8);
}

void LineColumns::Decode(std::string_view bytes, bool utf8) {
    std::size_t count = 0;
    if (utf8) {
        char32_t codePoint = 0;
        for (std::size_t i = 0; i < bytes.size() && count < decoded_.size();) {
            const std::size_t length = DecodeUtf8(bytes, i, codePoint);
            if (length == 0) {
                break;  // a start cut short inside a character, past every column that counts
            }
            i += length;
            decoded_[count++] = ColumnCharacter(codePoint);
        }
    } else {
        // Windows-1252: one byte, one character, whatever the byte.
        const std::string_view head = bytes.substr(0, kTelemetryColumns);
        count = head.size();
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            StoreWord(decoded_.data() + i, Windows1252Columns(LoadWord(head.data() + i)));
        }
        for (; i < count; ++i) {
            decoded_[i] = kWindows1252Columns[static_cast<unsigned char>(head[i])];
        }
    }
    text_ = std::string_view(decoded_.data(), count);
}

bool IsCompleteLine(std::string_view columns) {
    // Dashes at 0, 6, 12 and 18 open the first four six-column groups, and 54 opens group 9.
    return columns.size() >= kCompleteLineMinColumns && columns[0] == '-' && columns[6] == '-' &&
           columns[12] == '-' && columns[18] == '-' && columns[54] == '-';
}

// Slot 6 collects the groups that vote for no row, so that the loop needs no branch.
struct Votes {
    std::array<int, 7> count{};
    std::array<unsigned, 7> groups{};

    void Group(std::string_view columns, std::size_t g) {
        // Group g holds its row digit at column 1+6g and its own id at 2+6g: for g = 3, "2" at 19
        // and "3" at 20 vote for row 2. The unsigned subtraction wraps bytes below "0" to large
        // values, so row < 6 rejects them as well.
        const unsigned row = static_cast<unsigned char>(columns[1 + 6 * g]) - unsigned{'0'};
        const std::size_t slot =
            (row < 6 && columns[2 + 6 * g] == static_cast<char>('0' + g)) ? row : 6;
        ++count[slot];
        groups[slot] |= 1u << g;
    }
};

// Every group id of a full line in row r, and where the ids stand: the usual line votes
// for its row with all ten groups, which two word compares per eight columns can tell.
struct RowPattern {
    std::array<char, 64> ids{};
    std::array<char, 64> mask{};
};

const std::array<RowPattern, 6> kRowPatterns = [] {
    std::array<RowPattern, 6> patterns{};
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 10; ++g) {
            patterns[r].ids[1 + 6 * g] = static_cast<char>('0' + r);
            patterns[r].ids[2 + 6 * g] = static_cast<char>('0' + g);
            patterns[r].mask[1 + 6 * g] = patterns[r].mask[2 + 6 * g] = '\xFF';
        }
    }
    return patterns;
}();

bool AllIdsOfRow(std::string_view columns, const RowPattern& pattern) {
    std::uint64_t differences = 0;
    const auto compare = [&](std::size_t at) {
        differences |= (LoadWord(columns.data() + at) ^ LoadWord(pattern.ids.data() + at)) &
                       LoadWord(pattern.mask.data() + at);
    };
    for (std::size_t at = 0; at + 8 <= kTelemetryColumns; at += 8) {
        compare(at);
    }
    compare(kTelemetryColumns - 8);  // the last columns, overlapping the word before
    return differences == 0;
}

RowVote VoteRow(std::string_view columns) {
    if (columns.size() >= kTelemetryColumns && IsRowDigit(columns[1])) {
        const int row = columns[1] - '0';
        if (AllIdsOfRow(columns, kRowPatterns[row])) {
            return {row, 0x3FF};  // ten votes; a row mark cannot stand where group 8's id does
        }
    }
    Votes votes;
    if (columns.size() >= kTelemetryColumns) {
        for (std::size_t g = 0; g < 10; ++g) {  // the usual full line, unrolled
            votes.Group(columns, g);
        }
    } else {
        const std::size_t groupsWithId =
            columns.size() < 3 ? 0 : std::min<std::size_t>(10, (columns.size() - 3) / 6 + 1);
        for (std::size_t g = 0; g < groupsWithId; ++g) {
            votes.Group(columns, g);
        }
    }
    // A row digit at column 49 followed by "0000" adds one more vote for that row, with no group
    // bit.
    if (columns.size() >= 54 && IsRowDigit(columns[49]) && columns.substr(50, 4) == "0000") {
        ++votes.count[static_cast<std::size_t>(columns[49] - '0')];
    }
    RowVote best;
    int bestVotes = 0;
    bool tie = false;
    for (int r = 0; r < 6; ++r) {
        if (votes.count[r] > bestVotes) {
            best = {r, votes.groups[r]}, bestVotes = votes.count[r], tie = false;
        } else if (votes.count[r] == bestVotes && bestVotes > 0) {
            tie = true;
        }
    }
    // Two rows sharing the highest count, or no votes at all, give the default RowVote: with rows
    // 1 and 3 at four votes each, the line has no row.
    return tie ? RowVote{} : best;
}

void AppendWithZeroReplaced(std::string& out, std::string_view line) {
    // ASCII text holds no byte of "Ø" in either encoding, so it is appended unchanged.
    if (IsAscii(line)) {
        out.append(line);
        return;
    }
    ZeroReplacer replacer(IsUtf8(line));
    replacer.Append(out, line);
    replacer.Finish(out);
}

void ZeroReplacer::Append(std::string& out, std::string_view piece) {
    if (piece.empty()) {
        return;
    }
    if (!utf8_) {
        const std::size_t start = out.size();
        out.append(piece);
        // The piece is appended first and then rewritten in place eight bytes at a time from where
        // it starts; the tail shorter than a word goes through std::replace.
        std::size_t i = start;
        for (; i + 8 <= out.size(); i += 8) {
            const std::uint64_t word = LoadWord(out.data() + i);
            const std::uint64_t slashedZero = SlashedZeroBytes(word);
            StoreWord(out.data() + i, (word & ~slashedZero) | (kOnes * '0' & slashedZero));
        }
        std::replace(out.begin() + static_cast<std::ptrdiff_t>(i), out.end(),
                     static_cast<char>(kSlashedZeroWindows1252), '0');
        return;
    }
    // "Ø" is C3 98 in UTF-8: the two bytes become one "0", even when a piece ends between them.
    std::size_t read = 0;
    // A C3 left at the end of the previous piece becomes "0" when this piece opens with 98;
    // otherwise it is written back as it was.
    if (pendingLead_) {
        pendingLead_ = false;
        if (piece[0] == '\x98') {
            out += '0';
            read = 1;
        } else {
            out += '\xC3';
        }
    }
    while (read < piece.size()) {
        const std::size_t lead = piece.find('\xC3', read);
        if (lead == std::string_view::npos) {
            out.append(piece.substr(read));
            return;
        }
        out.append(piece.substr(read, lead - read));
        if (lead + 1 == piece.size()) {
            pendingLead_ = true;
            return;
        }
        const bool slashedZero = piece[lead + 1] == '\x98';
        out += slashedZero ? '0' : '\xC3';
        // After a lone C3, only that one byte is passed, so the next byte is searched again and
        // may itself be a lead.
        read = lead + (slashedZero ? 2 : 1);
    }
}

void ZeroReplacer::Finish(std::string& out) {
    if (pendingLead_) {
        out += '\xC3';
        pendingLead_ = false;
    }
}

}  // namespace skellan
