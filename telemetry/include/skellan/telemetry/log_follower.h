#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "skellan/files/byte_source.h"
#include "skellan/files/file_error.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/display_sink.h"
#include "skellan/telemetry/log_reader.h"
#include "skellan/telemetry/module_snapshot.h"

namespace skellan {

// Follows a log that a teletype program is still writing: decodes what is there, then
// each line appended to it as soon as its line end arrives. A log that shrinks or is
// replaced by another file starts over: its samples so far are dropped and the new
// content is decoded from its start, so that no sample is ever counted twice.
//
// Memory stays the same whatever the log's size and however much arrives at once: lines
// are read through one fixed buffer and handed out one at a time, and a last line still
// being written is read only once, however long it grows, keeping only its head when it
// is too long to hold.
class LogFollower {
  public:
    // Opens the log for one look at it: the log is opened again at every call, so that a
    // replaced one is noticed.
    using Opener =
        std::function<std::variant<std::unique_ptr<ByteSource>, FileError>(const std::string&)>;

    // Follows module.CurrentLogPath, which the caller has set. `open` is for tests that
    // watch what is read; by default the log is opened as a regular file.
    LogFollower(Module1& module, DisplaySink& display, Opener open = {});
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // From now on, every complete line that Start or Poll decodes is handed to `each` as
    // soon as it is decoded, for printing. A Start that fails may have handed out lines.
    void HandLinesTo(std::function<void(const DecodedLine&)> each) { each_ = std::move(each); }

    // Decodes the log as it is now, as opening it does, but leaves a last line that has
    // no line end yet for later. An error changes nothing.
    std::optional<FileError> Start();

    struct Progress {
        int newLines = 0;          // lines that gave samples in this call: complete, or in part
        bool startedOver = false;  // the log shrank or was replaced
        std::optional<FileError> error;  // the log could not be read this time
    };
    // Reads what was appended since the last call. Shows the new status and first samples
    // on the display when anything changed.
    Progress Poll();

  private:
    class Appended;

    std::optional<FileError> ReadFrom(bool fromStart);
    void StartReader(std::uint64_t offset);
    void Show();

    Module1& module_;
    DisplaySink& display_;
    Opener open_;
    std::function<void(const DecodedLine&)> each_;
    std::optional<ModuleSnapshot> before_;  // the module before this log's first line
    int logIndex_ = -1;
    std::uint64_t device_ = 0, inode_ = 0;
    std::uint64_t offset_ = 0;   // bytes decoded so far, up to the last line end
    bool skipLineFeed_ = false;  // the last line ended in CR: a LF at offset_ belongs to it
    std::int64_t samplesNotStored_ = 0;
    bool receiverText_ = false;  // the log's first line named Skellan's receiver
    std::string startedOverNote_;
    // What was read past offset_ waits in the reader for the rest of its line.
    std::unique_ptr<Appended> appended_;
    std::unique_ptr<LogReader> reader_;
    std::uint64_t readerStart_ = 0;  // the offset in the log of the reader's first byte
};

}  // namespace skellan
