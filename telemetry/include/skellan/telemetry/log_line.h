#pragma once

#include <array>
#include <string>
#include <string_view>

namespace skellan {

// Telemetry lines are read by column. Only the first kTelemetryColumns characters matter.
inline constexpr int kTelemetryColumns = 60;
inline constexpr int kCompleteLineMinColumns = 55;
// Stands for every character other than ASCII and "Ø" in a line's columns.
inline constexpr char kOtherCharacter = '\x80';

bool IsAscii(std::string_view bytes);
bool IsUtf8(std::string_view bytes);

// Tells whether bytes fed to it piece by piece are strict UTF-8 (no overlong forms,
// surrogates or values past U+10FFFF), for lines too long to be held.
class Utf8Validator {
  public:
    void Feed(std::string_view bytes);
    bool Finish() const { return valid_ && needed_ == 0; }

  private:
    bool valid_ = true;
    int needed_ = 0;  // continuation bytes still to come
    unsigned char low_ = 0x80;
    unsigned char high_ = 0xBF;
};

// The first characters of one log line, one byte per character, after the "Ø"
// replacement: ASCII characters as they are, "Ø" as "0" and any other character as
// kOtherCharacter. A line whose bytes are valid UTF-8 is read as UTF-8, any other line as
// Windows-1252, where every byte is one character. A line whose first kTelemetryColumns
// bytes are ASCII is used in place, without a copy.
class LineColumns {
  public:
    explicit LineColumns(std::string_view line);
    // For a line known only by its start: whether all of it is valid UTF-8 was found on
    // the way through.
    LineColumns(std::string_view start, bool utf8);
    LineColumns(const LineColumns&) = delete;
    LineColumns& operator=(const LineColumns&) = delete;

    std::string_view text() const { return text_; }

  private:
    void Decode(std::string_view bytes, bool utf8);

    std::array<char, kTelemetryColumns> decoded_;  // only [0, text_.size()) is ever written or read
    std::string_view text_;
};

// False for a line that cannot be complete, from its bytes alone: fewer than 55 bytes are
// fewer than 55 characters, and column 1 holds "-" only when the first byte is one. Most
// chatter is dropped by this without a closer look.
inline bool MayBeComplete(std::string_view line) {
    return line.size() >= kCompleteLineMinColumns && line[0] == '-';
}

// True when columns 1, 7, 13, 19 and 55 (counted from 1) each hold "-". Takes the line
// one byte per character, as LineColumns gives it.
bool IsCompleteLine(std::string_view columns);

// The row 0..5 a complete line belongs to, or -1. Each group whose id is a row digit
// followed by its own group digit votes for that row, and so does a row mark "r0000" in
// columns 50-54; the row with the most votes wins, and a tie for the most means no row.
// With the row come the groups (bit g for group g) whose ids name that row and their own
// group: exactly the groups that match the calibration table's entries.
struct RowVote {
    int row = -1;
    unsigned groups = 0;
};
RowVote VoteRow(std::string_view columns);

// The line's own bytes with every "Ø" replaced by "0", in the line's own encoding.
void AppendWithZeroReplaced(std::string& out, std::string_view line);

// The same for a line handed over in pieces, once its encoding is known.
class ZeroReplacer {
  public:
    explicit ZeroReplacer(bool utf8) : utf8_(utf8) {}
    void Append(std::string& out, std::string_view piece);
    // Call after the last piece.
    void Finish(std::string& out);

  private:
    bool utf8_;
    bool pendingLead_ = false;  // the last piece ended in the first byte of a UTF-8 "Ø"
};

}  // namespace skellan
