#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "skellan/files/file_error.h"
#include "skellan/modem/rtty_receiver.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/display_sink.h"

namespace skellan::live {

// "ao7-20261212-2215Z.txt": the log of a pass whose listening started at `start`.
std::string LogNameFor(UtcSeconds start);

// Listening to a pass as it comes: audio in, decided lines out. Every line is appended to
// a new log as soon as it is decided, and each complete telemetry line goes through the
// same decoding as a log line into the channel table, so the window follows the pass
// live. The log is the current log from the start, as if it had been opened.
class ListeningSession {
  public:
    // Creates the log in `folder` (made when missing) and makes it the current log. The
    // name comes from `start`; a name taken already gets "-2", "-3", ... added. The log's
    // first line names the receiver, `inputName` (the audio input) and the start.
    static std::variant<std::unique_ptr<ListeningSession>, FileError> Start(
        Module1& module, DisplaySink& display, const std::string& folder, UtcSeconds start,
        double sampleRate, const std::string& inputName);
    ~ListeningSession();
    ListeningSession(const ListeningSession&) = delete;
    ListeningSession& operator=(const ListeningSession&) = delete;

    struct Update {
        std::vector<modem::DecodedCharacter> characters;  // as they are received
        std::vector<modem::DecodedLine> lines;            // as they are decided
        int newSampleLines = 0;  // lines that gave samples: complete, or in part
        // The log could not be written: the session has stopped, the log keeps what it holds.
        std::optional<FileError> error;
        // Stop found nothing heard: the log, which held only its first line, is removed
        // and there is no current log any more.
        bool logRemoved = false;
    };
    // Mono samples at the session's rate, in blocks of any size.
    Update Push(std::span<const float> samples);
    // Decides what is still open, writes it, and closes the log. The log stays the current
    // log, unless nothing was heard: then it is removed. Safe to call more than once.
    Update Stop();

    const std::string& logPath() const { return logPath_; }
    modem::ReceiverLock lock() const { return receiver_.lock(); }
    // Telemetry lines let through and withheld as unsure so far.
    std::int64_t telemetryLines() const { return receiver_.telemetryLines(); }
    std::int64_t withheldLines() const { return receiver_.withheldLines(); }
    bool stopped() const { return descriptor_ < 0; }

  private:
    ListeningSession(Module1& module, DisplaySink& display, std::string logPath, int descriptor,
                     double sampleRate, std::uint64_t headerBytes, UtcSeconds start);
    void Take(Update& update);
    void RemoveUnheardLog();
    void Show();

    Module1& module_;
    DisplaySink& display_;
    std::string logPath_;
    int descriptor_;
    modem::RttyReceiver receiver_;
    LineDecoder decoder_;
    std::uint64_t headerBytes_;
    std::uint64_t written_;
    UtcSeconds start_;  // of the first sample pushed
};

}  // namespace skellan::live
