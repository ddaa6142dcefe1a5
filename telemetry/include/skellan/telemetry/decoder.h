#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skellan/files/file_error.h"
#include "skellan/telemetry/calibration.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/display_sink.h"
#include "skellan/telemetry/log_reader.h"
#include "skellan/telemetry/missed_telemetry.h"

namespace skellan {

// Decodes the log at module.CurrentLogPath into the channel table, then shows every
// channel's first sample, selects channel 6 and charts it. Only a regular file is a log.
// A log that cannot be opened or read to its end is returned as an error and changes
// nothing: not the table, not the display.
std::optional<FileError> DecodeLog(Module1& module, DisplaySink& display);

// The same for a log that is already open, such as one in memory; module.CurrentLogPath
// only names it. `bufferSize` is for tests that make lines cross buffer boundaries.
std::optional<FileError> DecodeLogFrom(ByteSource& log, Module1& module, DisplaySink& display,
                                       std::size_t bufferSize = LogReader::kChunkSize);

// One complete line as it was decoded: its row, when it was received, its text, and the
// value of every group that matched its entry, whether or not its channel had room for it.
struct DecodedLine {
    struct Group {
        int channel;
        double value;
        double raw = 0.0;  // the reading before conversion
        int place = 0;     // the group's place in its line, 0 to 9
    };
    int row = -1;
    UtcSeconds time = kNoTime;
    // Not complete: a line withheld as unsure by Skellan's receiver, of which only the
    // sure groups are here.
    bool partial = false;
    std::array<Group, kGroupCount> groups{};
    int groupCount = 0;
    // The line as the log has it, receive prefix included, "Ø" replaced by "0"; for a line
    // too long to be held, its start.
    std::string text;
};

// Decodes lines one at a time into the channel table, each as DecodeLog decodes a line
// of a log: for lines that arrive one by one.
class LineDecoder {
  public:
    // Samples record `logIndex`, an index into module.DecodedLogs, as their source.
    LineDecoder(Module1& module, int logIndex);

    // True when the line was complete (and counted in module.CompleteLineCount).
    bool Decode(const LogLine& line);
    bool Decode(std::string_view wholeLine);

    // Takes the lines as the text of Skellan's own receiver, as it does by itself when the
    // first line of a log names the receiver: a line withheld as unsure still gives the
    // samples of its groups that show no "?" (counted in module.PartialLineCount).
    void ReadAsReceiverText() { receiverText_ = true; }
    bool readsReceiverText() const { return receiverText_; }

    // From now on, every complete line is also appended to `lines`.
    void RecordLines(std::vector<DecodedLine>* lines) { recorded_ = lines; }
    // From now on, every complete line is handed to `each` as soon as it is decoded, and
    // not kept: however many lines come at once, they take no more memory than one.
    void HandLinesTo(std::function<void(const DecodedLine&)> each);

    // Groups of complete lines whose channel was already full.
    std::int64_t samplesNotStored() const { return notStored_; }
    std::int64_t completeLines() const { return completeLines_; }
    std::int64_t partialLines() const { return partialLines_; }
    // While no line was complete: why, where the lines tell.
    std::string MissedTelemetryNote() const;

  private:
    bool DecodeLine(const LogLine& line);
    void DecodeWithheld(std::string_view columns, UtcSeconds time, const LogLine& line);
    bool RowFull(int row);
    void CountNotStored(int row, std::string_view text, unsigned digitFields);
    void StoreLenient(int row, int group, std::string_view text, UtcSeconds time);
    void Store(int row, int group, double raw, UtcSeconds time);
    void LookForMissedTelemetry(std::string_view line);

    Module1& module_;
    int logIndex_;
    // Per table entry, which raw values 0..999 convert to a finite number; nullptr when
    // all of them do, and then the entry's bit is set in alwaysFinite_.
    std::array<std::array<const bool*, kGroupCount>, kRowCount> finite_{};
    std::array<unsigned, kRowCount> alwaysFinite_{};
    std::array<bool, kRowCount> rowFull_{};
    std::int64_t notStored_ = 0;
    std::int64_t completeLines_ = 0;
    std::int64_t partialLines_ = 0;
    bool receiverText_ = false;
    bool sawALine_ = false;
    MissedTelemetry missed_;
    std::vector<DecodedLine>* recorded_ = nullptr;
    std::function<void(const DecodedLine&)> handTo_;
    std::vector<DecodedLine> handed_;  // the line being handed over
};

// Fills the 34 value boxes with each channel's first sample.
void ShowFirstSamples(const Module1& module, DisplaySink& display);

// What the status line says after a decode with at least one complete line.
// "1 line gave part of its samples", "7 lines gave part of their samples".
std::string PartialLinesText(std::int64_t partialLines);

// Lines that gave part of their samples are told only when there are any, so that a plain
// log's status stays as it always was.
std::string StatusText(const std::string& logPath, std::int64_t completeLines,
                       std::int64_t samplesNotStored, std::int64_t partialLines = 0);

}  // namespace skellan
