#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "skellan/files/byte_source.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/display_sink.h"

namespace skellan::test {

// Remembers the last text of every display element and the order of the calls.
class RecordingDisplay : public DisplaySink {
  public:
    void SetNameText(int channel, const std::string& text) override;
    void SetUnitText(int channel, const std::string& text) override;
    void SetValueText(int channel, const std::string& text) override;
    void SetStatusText(const std::string& text) override;
    void SelectChannel(int channel) override;
    void ShowChannel(int channel) override;

    void SetStatusNote(const std::string& text) override { note = text; }

    std::array<std::string, 34> names, units, values;
    std::string status;
    std::string note;
    std::vector<std::string> calls;  // "SelectChannel 6", "ShowChannel 6", ...
};

// Bytes in memory that hand out their first read and then fail, as a disk can.
class FailingOnSecondRead : public MemorySource {
  public:
    using MemorySource::MemorySource;
    std::size_t Read(char* into, std::size_t size) override;
    const std::optional<FileError>& Failure() const override { return failure_; }

  private:
    int reads_ = 0;
    std::optional<FileError> failure_;
};

// A folder of its own under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// A complete telemetry line of the given row: ten groups "-" + row + group + value, the
// values written with three digits.
std::string TelemetryLine(int row, const std::array<int, 10>& values);

// Raw values whose conversions are all defined, different in every position:
// 800 + 10 row + group + offset.
std::array<std::array<int, 10>, 6> FrameValues(int offset = 0);

// The six rows of one frame, each from TelemetryLine, ended by CR LF.
std::string Frame(const std::array<std::array<int, 10>, 6>& values);

// What opening the log at `path` gives in a fresh channel table.
Module1 DecodedFresh(const std::string& path);

// A log as a teletype program's receive log has it: every line of `plain` after a prefix
// "RX (2026-12-12 22:MMZ): " (every other line in the longer form with a frequency and
// a mode), the minute counting up from `firstMinute` by one a line, LF alone for line
// ends, between session markers.
std::string ReceiveLog(const std::string& plain, int firstMinute = 0);

// A text of Skellan's receiver without the time in front of each line: what was received.
std::string WithoutReceivePrefixes(const std::string& text);

}  // namespace skellan::test
