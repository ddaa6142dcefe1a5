/*
 * Runs a live listening session. Start makes a fresh log holding one header line, and the
 * constructor makes it the module's current log. Each Push feeds audio to the receiver, then Take
 * writes every decided line to disk before decoding it into the channel table. The descriptor is
 * the session's open state: Stop, the destructor and a failed write close it and set it to -1, and
 * after that Push and Stop return empty updates.
 */
#include "skellan/live/listening_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "skellan/files/output_file.h"
#include "skellan/telemetry/receive_prefix.h"
#include "skellan/telemetry/receiver_log_header.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan::live {
namespace {

constexpr const char* kWriteTheLog = "write the log";

// Loops because write may take fewer bytes than asked; an interrupted call is retried, and any
// other failure leaves errno for the caller's reason.
bool WriteAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

// Takes fixed character positions of the ISO text, so "2026-12-12T22:15:00Z" gives
// "ao7-20261212-2215Z.txt", with the seconds dropped.
std::string LogNameFor(UtcSeconds start) {
    const std::string iso = FormatUtcIso(start);  // 2026-12-12T22:15:00Z
    return "ao7-" + iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2) + "-" +
           iso.substr(11, 2) + iso.substr(14, 2) + "Z.txt";
}

std::variant<std::unique_ptr<ListeningSession>, FileError> ListeningSession::Start(
    Module1& module, DisplaySink& display, const std::string& folder, UtcSeconds start,
    double sampleRate, const std::string& inputName) {
    // The unnumbered name is built first so that a refused rate can be reported against it, though
    // no file exists yet.
    const std::string natural = (std::filesystem::path(folder) / LogNameFor(start)).string();
    if (const auto problem = modem::SampleRateProblem(sampleRate)) {
        return FileError{"start listening for", natural, *problem};
    }
    std::error_code made;
    // A folder that cannot be made is not reported here; the open below fails and gives its own
    // reason.
    std::filesystem::create_directories(folder, made);
    std::string path;
    int descriptor = -1;
    // A new file every time, by the "-2" rule of every output: never one that exists.
    for (int attempt = 1; attempt < 100 && descriptor < 0; ++attempt) {
        path = attempt == 1 ? natural : NumberedName(natural, attempt);
        // O_EXCL makes open fail on an existing name instead of truncating it; EEXIST moves on to
        // the next number, and after 99 tries the last name is reported as existing.
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (descriptor < 0 && errno != EEXIST) {
            return FileError{kWriteTheLog, path, ReasonFor(errno)};
        }
    }
    if (descriptor < 0) {
        return FileError{kWriteTheLog, path, ReasonFor(EEXIST)};
    }
    const std::string header =
        FormatReceiverLogHeader(ReceiverLogHeader::Source::Listening, inputName, start) + "\r\n";
    // A header that cannot be written leaves no file behind.
    if (!WriteAll(descriptor, header)) {
        const FileError error{kWriteTheLog, path, ReasonFor(errno)};
        ::close(descriptor);
        ::unlink(path.c_str());
        return error;
    }
    return std::unique_ptr<ListeningSession>(
        new ListeningSession(module, display, path, descriptor, sampleRate, header.size(), start));
}

ListeningSession::ListeningSession(Module1& module, DisplaySink& display, std::string logPath,
                                   int descriptor, double sampleRate, std::uint64_t headerBytes,
                                   UtcSeconds start)
    : module_(module),
      display_(display),
      logPath_(std::move(logPath)),
      descriptor_(descriptor),
      receiver_(sampleRate),
      decoder_(module,
               [&] {
                   // As if the new, empty log had been opened.
                   module.CurrentLogPath = logPath_;
                   // Runs during member initialisation, before decoder_ exists; logPath_ is
                   // declared earlier, so it is already set. The log's index in DecodedLogs is
                   // what the decoder is given.
                   InitChannels(module, display);
                   module.CompleteLineCount = 0;
                   module.PartialLineCount = 0;
                   module.CurrentLine.clear();
                   module.DecodedLogs.push_back(logPath_);
                   return static_cast<int>(module.DecodedLogs.size()) - 1;
               }()),
      headerBytes_(headerBytes),
      written_(headerBytes),
      start_(start) {
    decoder_.ReadAsReceiverText();
    module_.CurrentLogGrows = true;
    module_.CurrentLogStamp.reset();
    struct stat status {};
    // The stamp holds the device, the inode and the bytes written so far; when fstat fails the log
    // has no stamp, and Take leaves it unset.
    if (::fstat(descriptor_, &status) == 0) {
        module_.CurrentLogStamp = FileStamp{static_cast<std::uint64_t>(status.st_dev),
                                            static_cast<std::uint64_t>(status.st_ino), written_, 0};
    }
    Show();
    display_.SelectChannel(6);
    display_.ShowChannel(6);
}

ListeningSession::~ListeningSession() {
    Stop();
}

ListeningSession::Update ListeningSession::Push(std::span<const float> samples) {
    Update update;
    if (stopped()) {
        return update;
    }
    receiver_.Push(samples);
    Take(update);
    if (update.error) {
        // The session ends here: a line written after one that was lost would leave a gap
        // that nothing in the log shows. The log keeps what it holds.
        ::close(descriptor_);
        descriptor_ = -1;
    }
    return update;
}

ListeningSession::Update ListeningSession::Stop() {
    Update update;
    if (stopped()) {
        return update;
    }
    receiver_.Finish();
    Take(update);
    // Only the header is on disk, so nothing was heard, and the file is removed rather than
    // synced.
    if (written_ == headerBytes_ && !update.error) {
        RemoveUnheardLog();
        update.logRemoved = true;
        return update;
    }
    // EINVAL from fsync is not reported, and an earlier write error is kept over an fsync error.
    if (::fsync(descriptor_) != 0 && !update.error && errno != EINVAL) {
        update.error = FileError{kWriteTheLog, logPath_, ReasonFor(errno)};
    }
    ::close(descriptor_);
    descriptor_ = -1;
    return update;
}

void ListeningSession::RemoveUnheardLog() {
    // Only the file this session made: another may have taken its name meanwhile.
    struct stat ours {
    }, named{};
    if (::fstat(descriptor_, &ours) == 0 && ::stat(logPath_.c_str(), &named) == 0 &&
        ours.st_dev == named.st_dev && ours.st_ino == named.st_ino) {
        ::unlink(logPath_.c_str());
    }
    ::close(descriptor_);
    descriptor_ = -1;
    // The module's state is cleared only while this log is still the current one.
    if (module_.CurrentLogPath == logPath_) {
        module_.CurrentLogPath.clear();
        module_.CurrentLogGrows = false;
        module_.CurrentLogStamp.reset();
        display_.SetStatusText("");
    }
}

void ListeningSession::Take(Update& update) {
    update.characters = receiver_.TakeCharacters();
    update.lines = receiver_.TakeLines();
    // The line counts before and after give newSampleLines: 5 complete and 1 partial before, then
    // 7 and 1 after, give 2.
    const std::int64_t before = module_.CompleteLineCount + module_.PartialLineCount;
    std::string text;
    for (const modem::DecodedLine& line : update.lines) {
        text = FormatReceivePrefix(start_, line.endSeconds) + line.text;
        // On disk first, so that the log holds every line the table has.
        if (!WriteAll(descriptor_, text + "\r\n")) {
            update.error = FileError{kWriteTheLog, logPath_, ReasonFor(errno)};
            break;
        }
        // Two more for "\r\n", so written_ keeps the file's size, which the stamp takes below.
        written_ += text.size() + 2;
        decoder_.Decode(std::string_view(text));
        module_.CurrentLine = text;
    }
    if (module_.CurrentLogStamp) {
        module_.CurrentLogStamp->size = written_;
    }
    update.newSampleLines =
        static_cast<int>(module_.CompleteLineCount + module_.PartialLineCount - before);
    if (update.newSampleLines > 0) {
        Show();
    }
}

void ListeningSession::Show() {
    display_.SetStatusText(StatusText(logPath_, module_.CompleteLineCount,
                                      decoder_.samplesNotStored(), module_.PartialLineCount));
    ShowFirstSamples(module_, display_);
}

}  // namespace skellan::live
