#include "skellan/telemetry/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "skellan/telemetry/calibration.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/log_reader.h"
#include "skellan/telemetry/number_format.h"
#include "words.h"

namespace skellan {
namespace {

// Bit c is set when column c + 1 holds an ASCII digit, for the first 64 columns. Eight
// columns at a time: every group of every complete line needs this.
std::uint64_t DigitColumns(std::string_view text) {
    std::array<char, 64> padded{};
    if (text.size() >= kTelemetryColumns) {
        std::memcpy(padded.data(), text.data(), kTelemetryColumns);  // the usual line, inlined
    } else {
        std::memcpy(padded.data(), text.data(), text.size());
    }
    std::uint64_t digits = 0;
    for (std::size_t word = 0; word < 8; ++word) {
        const std::uint64_t bytes = LoadWord(padded.data() + 8 * word);
        const std::uint64_t low = bytes & ~kHighBits;
        const std::uint64_t atLeastZero = low + kOnes * (0x80 - '0');    // high bit: >= '0'
        const std::uint64_t aboveNine = low + kOnes * (0x80 - '9' - 1);  // high bit: > '9'
        const std::uint64_t isDigit = atLeastZero & ~aboveNine & ~bytes & kHighBits;
        // Gathers the eight high bits into one byte, column order kept.
        digits |= (((isDigit >> 7) * 0x0102040810204080ULL) >> 56) << (8 * word);
    }
    return digits;
}

// Bit g is set when the value field of group g is three digits.
unsigned ThreeDigitFields(std::uint64_t digitColumns) {
    const std::uint64_t threeInARow = digitColumns & (digitColumns >> 1) & (digitColumns >> 2);
    unsigned fields = 0;
    for (unsigned g = 0; g < kGroupCount; ++g) {
        fields |= static_cast<unsigned>((threeInARow >> (3 + 6 * g)) & 1) << g;
    }
    return fields;
}

int RawValue(std::string_view text, int group) {
    const char* field = text.data() + 3 + 6 * group;
    return (field[0] - '0') * 100 + (field[1] - '0') * 10 + (field[2] - '0');
}

class LineDecoder {
  public:
    explicit LineDecoder(Module1& module) : module_(module) {
        const FiniteConversionTable& finite = FiniteConversions();
        for (int r = 0; r < kRowCount; ++r) {
            for (int g = 0; g < kGroupCount; ++g) {
                finite_[r][g] = finite[r][g] ? finite[r][g]->data() : nullptr;
                if (finite_[r][g] == nullptr) {
                    alwaysFinite_[r] |= 1u << g;
                }
            }
        }
    }

    void Decode(std::string_view line) {
        if (!MayBeComplete(line)) {
            return;
        }
        const LineColumns columns(line);
        const std::string_view text = columns.text();
        if (!IsCompleteLine(text)) {
            return;
        }
        ++module_.CompleteLineCount;
        const RowVote vote = VoteRow(text);
        if (vote.row < 0) {
            return;
        }
        const unsigned digitFields = ThreeDigitFields(DigitColumns(text)) & vote.groups;
        if (RowFull(vote.row)) {
            CountNotStored(vote.row, text, digitFields);
        } else {
            for (unsigned groups = digitFields; groups != 0; groups &= groups - 1) {
                const int g = std::countr_zero(groups);
                Store(vote.row, g, Convert(DecodeTable[vote.row][g], RawValue(text, g)));
            }
        }
        // Fields that are not three digits, or cut short by the line's end.
        for (unsigned groups = vote.groups & ~digitFields; groups != 0; groups &= groups - 1) {
            const int g = std::countr_zero(groups);
            const std::size_t start = std::min<std::size_t>(3 + 6 * g, text.size());
            Store(vote.row, g, Convert(DecodeTable[vote.row][g], ReadValue(text.substr(start, 3))));
        }
    }

    std::int64_t samplesNotStored() const { return notStored_; }

  private:
    // Once true for a row it stays so: a channel never loses samples while decoding.
    bool RowFull(int row) {
        if (!rowFull_[row]) {
            rowFull_[row] = std::all_of(
                DecodeTable[row].begin(), DecodeTable[row].end(), [&](const DecodeEntry& entry) {
                    return module_.Channels[entry.target].Count >= kMaxSamples;
                });
        }
        return rowFull_[row];
    }

    // A long log fills every channel early; from then on, no arithmetic is needed to know
    // how many of a line's groups would have been samples.
    void CountNotStored(int row, std::string_view text, unsigned digitFields) {
        notStored_ += std::popcount(digitFields & alwaysFinite_[row]);
        for (unsigned groups = digitFields & ~alwaysFinite_[row]; groups != 0;
             groups &= groups - 1) {
            const int g = std::countr_zero(groups);
            notStored_ += finite_[row][g][RawValue(text, g)] ? 1 : 0;
        }
    }

    void Store(int row, int group, double result) {
        if (std::isfinite(result) && !AddSample(module_, DecodeTable[row][group].target, result)) {
            ++notStored_;
        }
    }

    Module1& module_;
    // Per table entry, which raw values 0..999 convert to a finite number; nullptr when
    // all of them do, and then the entry's bit is set in alwaysFinite_.
    std::array<std::array<const bool*, kGroupCount>, kRowCount> finite_{};
    std::array<unsigned, kRowCount> alwaysFinite_{};
    std::array<bool, kRowCount> rowFull_{};
    std::int64_t notStored_ = 0;
};

}  // namespace

std::string StatusText(const std::string& logPath, std::int64_t completeLines,
                       std::int64_t samplesNotStored) {
    std::string text = logPath + "   (" + std::to_string(completeLines) + " complete lines)";
    if (samplesNotStored > 0) {
        text +=
            "   " + std::to_string(samplesNotStored) + " samples not stored: channel history full";
    }
    return text;
}

std::optional<FileError> DecodeLog(Module1& module, DisplaySink& display) {
    LogReader reader;
    if (auto error = reader.Open(module.CurrentLogPath)) {
        return error;
    }
    module.CompleteLineCount = 0;
    LineDecoder decoder(module);
    std::string_view line;
    std::string_view lastLine;
    while (reader.Next(line)) {
        decoder.Decode(line);
        lastLine = line;
    }
    if (reader.Error()) {
        return reader.Error();
    }
    module.CurrentLine.clear();
    AppendWithZeroReplaced(module.CurrentLine, lastLine);

    // The status line would say the same after every complete line; only its last text
    // is ever seen, so it is set once.
    if (module.CompleteLineCount > 0) {
        display.SetStatusText(StatusText(module.CurrentLogPath, module.CompleteLineCount,
                                         decoder.samplesNotStored()));
    }
    for (int i = 0; i < kChannelCount; ++i) {
        display.SetValueText(i, FormatValue(module.Channels[i].Sample(1)));
    }
    display.SelectChannel(6);
    display.ShowChannel(6);
    return std::nullopt;
}

}  // namespace skellan
