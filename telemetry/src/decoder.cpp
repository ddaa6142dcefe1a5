#include "skellan/telemetry/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "decode_lines.h"
#include "skellan/files/regular_file.h"
#include "skellan/telemetry/calibration.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/log_reader.h"
#include "skellan/telemetry/module_snapshot.h"
#include "skellan/telemetry/number_format.h"
#include "skellan/telemetry/receive_prefix.h"
#include "skellan/telemetry/receiver_log_header.h"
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

}  // namespace

LineDecoder::LineDecoder(Module1& module, int logIndex) : module_(module), logIndex_(logIndex) {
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

void LineDecoder::HandLinesTo(std::function<void(const DecodedLine&)> each) {
    handTo_ = std::move(each);
    recorded_ = &handed_;
}

bool LineDecoder::Decode(const LogLine& line) {
    const bool complete = DecodeLine(line);
    if (handTo_ && !handed_.empty()) {
        const DecodedLine decoded = std::move(handed_.back());
        handed_.clear();
        handTo_(decoded);
    }
    return complete;
}

bool LineDecoder::DecodeLine(const LogLine& line) {
    if (!sawALine_) {
        sawALine_ = true;
        receiverText_ =
            receiverText_ || (line.offset == 0 && line.whole && !line.bytes.empty() &&
                              line.bytes[0] == 'S' && ParseReceiverLogHeader(line.bytes));
    }
    UtcSeconds time = kNoTime;
    const std::string_view bytes = AfterReceivePrefix(line.bytes, time);
    if (!MayBeComplete(bytes)) {
        if (receiverText_ && bytes.size() > std::size_t{kTelemetryColumns} && bytes[0] == '?' &&
            bytes[1] == '-') {
            DecodeWithheld(bytes.substr(1), time, line);
        }
        LookForMissedTelemetry(line.bytes);
        return false;
    }
    const LineColumns columns = line.whole ? LineColumns(bytes) : LineColumns(bytes, line.utf8);
    const std::string_view text = columns.text();
    if (!IsCompleteLine(text)) {
        LookForMissedTelemetry(line.bytes);
        return false;
    }
    ++module_.CompleteLineCount;
    ++completeLines_;
    const RowVote vote = VoteRow(text);
    if (recorded_ != nullptr) {
        DecodedLine& decoded = recorded_->emplace_back();
        decoded.row = vote.row;
        decoded.time = time;
        AssignWithZeroReplaced(decoded.text, line);
    }
    if (vote.row < 0) {
        return true;
    }
    const unsigned digitFields = ThreeDigitFields(DigitColumns(text)) & vote.groups;
    if (recorded_ == nullptr && RowFull(vote.row)) {
        CountNotStored(vote.row, text, digitFields);
        // A field that is not three digits may still read as a number.
        for (unsigned groups = vote.groups & ~digitFields; groups != 0; groups &= groups - 1) {
            StoreLenient(vote.row, std::countr_zero(groups), text, time);
        }
        return true;
    }
    // In group order: two groups of a line may feed the same channel.
    for (unsigned groups = vote.groups; groups != 0; groups &= groups - 1) {
        const int g = std::countr_zero(groups);
        if (digitFields & (1u << g)) {
            Store(vote.row, g, RawValue(text, g), time);
        } else {
            StoreLenient(vote.row, g, text, time);
        }
    }
    return true;
}

// A line that the receiver withheld starts with "?" before the line's first hyphen and
// shows "?" for every digit it was unsure of. Its samples are the groups that show no "?":
// the row decided, the group's hyphen and ids as they should be, three digits.
void LineDecoder::DecodeWithheld(std::string_view columns, UtcSeconds time, const LogLine& line) {
    const RowVote vote = VoteRow(columns);
    if (vote.row < 0) {
        return;
    }
    unsigned sure = ThreeDigitFields(DigitColumns(columns)) & vote.groups;
    for (unsigned g = 0; g < kGroupCount; ++g) {
        if (columns[6 * g + 1] != columns[1]) {
            return;  // the receiver writes its row in every group, or "?" in every one
        }
        if (columns[6 * g] != '-') {
            sure &= ~(1u << g);
        }
    }
    if (sure == 0) {
        return;
    }
    ++module_.PartialLineCount;
    ++partialLines_;
    if (recorded_ != nullptr) {
        DecodedLine& decoded = recorded_->emplace_back();
        decoded.row = vote.row;
        decoded.time = time;
        decoded.partial = true;
        AssignWithZeroReplaced(decoded.text, line);
    }
    for (; sure != 0; sure &= sure - 1) {
        const int g = std::countr_zero(sure);
        Store(vote.row, g, RawValue(columns, g), time);
    }
}

bool LineDecoder::Decode(std::string_view line) {
    return Decode(LogLine{line, true, 0, line.size()});
}

std::string LineDecoder::MissedTelemetryNote() const {
    return completeLines_ == 0 ? missed_.Explanation() : std::string();
}

void LineDecoder::LookForMissedTelemetry(std::string_view line) {
    // Only a log without complete lines needs an explanation.
    if (completeLines_ == 0) {
        missed_.Line(line);
    }
}

// Once true for a row it stays so: a channel never loses samples while decoding.
bool LineDecoder::RowFull(int row) {
    if (!rowFull_[row]) {
        rowFull_[row] = std::all_of(DecodeTable[row].begin(), DecodeTable[row].end(),
                                    [&](const DecodeEntry& entry) {
                                        return module_.Channels[entry.target].Count >= kMaxSamples;
                                    });
    }
    return rowFull_[row];
}

// A long log fills every channel early; from then on, no arithmetic is needed to know
// how many of a line's groups would have been samples.
void LineDecoder::CountNotStored(int row, std::string_view text, unsigned digitFields) {
    notStored_ += std::popcount(digitFields & alwaysFinite_[row]);
    for (unsigned groups = digitFields & ~alwaysFinite_[row]; groups != 0; groups &= groups - 1) {
        const int g = std::countr_zero(groups);
        notStored_ += finite_[row][g][RawValue(text, g)] ? 1 : 0;
    }
}

// A field that is not three digits, or is cut short by the line's end.
void LineDecoder::StoreLenient(int row, int group, std::string_view text, UtcSeconds time) {
    const std::size_t start = std::min<std::size_t>(3 + 6 * group, text.size());
    Store(row, group, ReadValue(text.substr(start, 3)), time);
}

void LineDecoder::Store(int row, int group, double raw, UtcSeconds time) {
    const DecodeEntry& entry = DecodeTable[row][group];
    const double result = Convert(entry, raw);
    if (!std::isfinite(result)) {
        return;
    }
    if (!AddSample(module_, entry.target, result, SampleOrigin{raw, time, logIndex_})) {
        ++notStored_;
    }
    if (recorded_ != nullptr) {
        DecodedLine& line = recorded_->back();
        line.groups[static_cast<std::size_t>(line.groupCount++)] = {entry.target, result, raw,
                                                                    group};
    }
}

namespace {

constexpr const char* kReadTheLog = "read the log";

// The file's stamp with the size that was read: a file that grew while it was read
// matches no version of it that a later Save could find.
std::optional<FileStamp> StampOfWhatWasRead(const ByteSource& log, std::uint64_t bytesRead) {
    std::optional<FileStamp> stamp = log.Stamp();
    if (stamp) {
        stamp->size = bytesRead;
    }
    return stamp;
}

}  // namespace

LinesDecoded DecodeLines(LogReader& reader, LineDecoder& decoder, std::string& currentLine,
                         bool atStartOfLog) {
    LinesDecoded result;
    LogLine line;
    LogLine lastLine;
    std::string lastBytes;  // a growing log's next bytes may go over the last line's
    bool any = false;
    while (reader.Next(line)) {
        decoder.Decode(line);
        lastLine = line;
        if (reader.growing()) {
            lastBytes.assign(line.bytes);
            lastLine.bytes = lastBytes;
        }
        any = true;
        result.through = line.offset + line.length + (line.end != '\0' ? 1 : 0);
        result.lastEnd = line.end;
    }
    result.error = reader.Error();
    result.bytesRead = reader.bytesRead();
    if (!result.error && any) {
        AssignWithZeroReplaced(currentLine, lastLine);
    } else if (!result.error && atStartOfLog) {
        currentLine.clear();  // an empty log
    }
    return result;
}

void ShowFirstSamples(const Module1& module, DisplaySink& display) {
    for (int i = 0; i < kChannelCount; ++i) {
        display.SetValueText(i, FormatValue(module.Channels[i].Sample(1)));
    }
}

std::string PartialLinesText(std::int64_t partialLines) {
    return partialLines == 1 ? "1 line gave part of its samples"
                             : std::to_string(partialLines) + " lines gave part of their samples";
}

std::string StatusText(const std::string& logPath, std::int64_t completeLines,
                       std::int64_t samplesNotStored, std::int64_t partialLines) {
    std::string text = logPath + "   (" + std::to_string(completeLines) + " complete lines)";
    if (partialLines > 0) {
        text += "   " + PartialLinesText(partialLines);
    }
    if (samplesNotStored > 0) {
        text +=
            "   " + std::to_string(samplesNotStored) + " samples not stored: channel history full";
    }
    return text;
}

std::optional<FileError> DecodeLog(Module1& module, DisplaySink& display) {
    auto opened = RegularFile::Open(module.CurrentLogPath, kReadTheLog);
    if (auto* error = std::get_if<FileError>(&opened)) {
        return *error;
    }
    return DecodeLogFrom(*std::get<std::unique_ptr<RegularFile>>(opened), module, display);
}

std::optional<FileError> DecodeLogFrom(ByteSource& log, Module1& module, DisplaySink& display,
                                       std::size_t bufferSize) {
    // All or nothing: a log that fails part-way leaves the table as it was. The table is
    // small, so a copy is cheap next to reading any log.
    ModuleSnapshot before(module);
    std::int64_t samplesNotStored = 0;
    std::string note;
    std::optional<FileError> error;
    try {
        module.CompleteLineCount = 0;
        module.PartialLineCount = 0;
        module.CurrentLogGrows = false;
        module.DecodedLogs.push_back(module.CurrentLogPath);
        LineDecoder decoder(module, static_cast<int>(module.DecodedLogs.size()) - 1);
        LogReader reader(log, bufferSize);
        const LinesDecoded read = DecodeLines(reader, decoder, module.CurrentLine, true);
        error = read.error;
        if (!error) {
            module.CurrentLogStamp = StampOfWhatWasRead(log, read.bytesRead);
            samplesNotStored = decoder.samplesNotStored();
            note = decoder.MissedTelemetryNote();
        }
    } catch (const std::bad_alloc&) {
        error = FileError{kReadTheLog, module.CurrentLogPath, "not enough memory"};
    }
    if (error) {
        before.Restore(module);
        return error;
    }

    // The status line would say the same after every complete line; only its last text
    // is ever seen, so it is set once. A log without complete lines says so too, so that
    // the status line never names the log before it.
    display.SetStatusText(StatusText(module.CurrentLogPath, module.CompleteLineCount,
                                     samplesNotStored, module.PartialLineCount));
    display.SetStatusNote(note);
    ShowFirstSamples(module, display);
    display.SelectChannel(6);
    display.ShowChannel(6);
    return std::nullopt;
}

}  // namespace skellan
