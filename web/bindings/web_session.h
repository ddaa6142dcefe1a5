#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/display_sink.h"
#include "skellan/telemetry/module_snapshot.h"

namespace skellan::web {

// What the page shows, as the decoding routines set it: the page reads it after each call.
class PageDisplay : public DisplaySink {
  public:
    void SetNameText(int channel, const std::string& text) override { names[channel] = text; }
    void SetUnitText(int channel, const std::string& text) override { units[channel] = text; }
    void SetValueText(int channel, const std::string& text) override { values[channel] = text; }
    void SetStatusText(const std::string& text) override { status = text; }
    void SelectChannel(int channel) override { selected = channel; }
    void ShowChannel(int) override {}
    void SetStatusNote(const std::string& text) override { note = text; }

    std::array<std::string, kChannelCount> names, units, values;
    std::string status;
    std::string note;
    int selected = -1;
};

// The desktop program's state behind the page: the channel table and the current log. The
// browser hands over a file's bytes; its name stands where the desktop has a path.
class WebSession {
  public:
    WebSession();

    // Open: decodes the log. Empty on success, else the message the desktop shows. A log
    // that fails changes nothing.
    std::string OpenLog(const std::string& name, const std::string& bytes);
    // A cancelled Open: no current log any more; names and units are set again.
    void CancelOpen();
    // Save: the report of the current log, read again from `bytes`; empty when no log is
    // open. `error` gets the message when the log cannot be read.
    std::string Report(const std::string& bytes);
    std::string ReportName() const;
    std::string Csv() const;
    std::string CsvName() const;

    // Follow: the log as it is now, up to its last line end, decoded again from its start
    // each time it changed, on the table as it was before following began.
    void StartFollowing();
    std::string FollowUpdate(const std::string& name, const std::string& bytes);

    // The log that listening writes, line by line, as the receiver's text.
    void StartGrowingLog(const std::string& name);
    // Decodes one received line of the growing log; true when it gave samples (it was
    // complete, or a line withheld as unsure gave its sure groups).
    bool AddLine(const std::string& line);
    void FinishGrowingLog();

    const PageDisplay& display() const { return display_; }
    const Module1& module() const { return module_; }
    Module1& module() { return module_; }
    PageDisplay& display() { return display_; }

  private:
    Module1 module_;
    PageDisplay display_;
    std::optional<ModuleSnapshot> beforeFollowing_;
    struct Growing;
    std::shared_ptr<Growing> growing_;
};

}  // namespace skellan::web
