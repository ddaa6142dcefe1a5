#include "skellan/telemetry/decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "skellan/telemetry/calibration.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/log_reader.h"
#include "skellan/telemetry/number_format.h"

namespace skellan {
namespace {

class LineDecoder {
  public:
    explicit LineDecoder(Module1& module) : module_(module) {
        const FiniteConversionTable& finite = FiniteConversions();
        for (int r = 0; r < kRowCount; ++r) {
            for (int g = 0; g < kGroupCount; ++g) {
                fullChannelShortcut_[r][g] = {&module.Channels[DecodeTable[r][g].target].Count,
                                              finite[r][g] ? finite[r][g]->data() : nullptr};
            }
        }
    }

    void Decode(std::string_view line) {
        // Fewer than 55 bytes are fewer than 55 characters, and column 1 holds "-" only
        // when the first byte is one: most chatter is dropped here without a closer look.
        if (line.size() < kCompleteLineMinColumns || line[0] != '-') {
            return;
        }
        const LineColumns columns(line);
        const std::string_view text = columns.text();
        if (!IsCompleteLine(text)) {
            return;
        }
        ++module_.CompleteLineCount;
        const RowVote vote = VoteRow(text);
        for (unsigned groups = vote.groups; groups != 0; groups &= groups - 1) {
            const int g = std::countr_zero(groups);
            Apply(vote.row, g, text, 3 + 6 * static_cast<std::size_t>(g));
        }
    }

    std::int64_t samplesNotStored() const { return notStored_; }

  private:
    void Apply(int row, int group, std::string_view text, std::size_t fieldStart) {
        if (fieldStart + 3 <= text.size()) {
            const auto digit = [&](std::size_t i) {
                return static_cast<unsigned>(static_cast<unsigned char>(text[fieldStart + i])) -
                       '0';
            };
            const unsigned d0 = digit(0), d1 = digit(1), d2 = digit(2);
            if (d0 < 10 && d1 < 10 && d2 < 10) {
                ApplyRawValue(row, group, static_cast<int>(d0 * 100 + d1 * 10 + d2));
                return;
            }
        }
        const DecodeEntry& entry = DecodeTable[row][group];
        Store(entry.target,
              Convert(entry, ReadValue(text.substr(std::min(fieldStart, text.size()), 3))));
    }

    // Three digits, the usual field.
    void ApplyRawValue(int row, int group, int v) {
        const Shortcut& shortcut = fullChannelShortcut_[row][group];
        if (*shortcut.count >= kMaxSamples) {
            // Once a long log has filled the channel, no arithmetic is needed to know
            // whether this would have been a sample.
            notStored_ += (shortcut.finite == nullptr || shortcut.finite[v]) ? 1 : 0;
            return;
        }
        const DecodeEntry& entry = DecodeTable[row][group];
        Store(entry.target, Convert(entry, v));
    }

    void Store(int channel, double result) {
        if (std::isfinite(result) && !AddSample(module_, channel, result)) {
            ++notStored_;
        }
    }

    // Per table entry: its channel's sample count, and which raw values 0..999 convert to
    // a finite number (nullptr when all of them do).
    struct Shortcut {
        const std::int16_t* count;
        const bool* finite;
    };

    Module1& module_;
    std::array<std::array<Shortcut, kGroupCount>, kRowCount> fullChannelShortcut_;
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
