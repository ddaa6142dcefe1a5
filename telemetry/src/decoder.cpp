#include "skellan/telemetry/decoder.h"

#include <cmath>

#include "skellan/telemetry/calibration.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/log_reader.h"
#include "skellan/telemetry/number_format.h"

namespace skellan {
namespace {

bool IsThreeDigits(std::string_view field) {
    return field.size() == 3 && field[0] >= '0' && field[0] <= '9' && field[1] >= '0' &&
           field[1] <= '9' && field[2] >= '0' && field[2] <= '9';
}

class LineDecoder {
  public:
    explicit LineDecoder(Module1& module) : module_(module) {}

    void Decode(std::string_view line) {
        // Fewer than 55 bytes are fewer than 55 characters, and column 1 holds "-" only
        // when the first byte is one: most chatter is dropped here without a closer look.
        if (line.size() < kCompleteLineMinColumns || line[0] != '-') {
            return;
        }
        const LineColumns columns(line);
        if (!IsCompleteLine(columns.text())) {
            return;
        }
        ++module_.CompleteLineCount;
        const int row = RecognizeRow(columns.text());
        if (row < 0) {
            return;
        }
        for (int g = 0; g < kGroupCount; ++g) {
            const GroupFields group = GroupOf(columns.text(), g);
            const DecodeEntry& entry = DecodeTable[row][g];
            if (group.id.size() == 2 && group.id[0] == entry.id[0] && group.id[1] == entry.id[1]) {
                Apply(row, g, entry, group.value);
            }
        }
    }

    std::int64_t samplesNotStored() const { return notStored_; }

  private:
    void Apply(int row, int group, const DecodeEntry& entry, std::string_view field) {
        const bool full = module_.Channels[entry.target].Count >= kMaxSamples;
        if (full && IsThreeDigits(field)) {
            // The usual case once a long log has filled the channel: no arithmetic needed
            // to know whether this would have been a sample.
            const int v = (field[0] - '0') * 100 + (field[1] - '0') * 10 + (field[2] - '0');
            notStored_ += ConvertsToFinite(row, group, v) ? 1 : 0;
            return;
        }
        const double result = Convert(entry, ReadValue(field));
        if (std::isfinite(result) && !AddSample(module_, entry.target, result)) {
            ++notStored_;
        }
    }

    Module1& module_;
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
