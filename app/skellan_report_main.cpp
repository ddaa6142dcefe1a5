// skellan-report: decodes logs and writes the report of the last one, without a window.
#include <time.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "skellan/archive/archive.h"
#include "skellan/archive/callsign.h"
#include "skellan/archive/server_address.h"
#include "skellan/files/atomic_file.h"
#include "skellan/files/file_error.h"
#include "skellan/intake/import_file.h"
#include "skellan/recording/recording_log.h"
#include "skellan/report/csv_export.h"
#include "skellan/report/report.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/log_follower.h"
#include "skellan/telemetry/number_format.h"
#include "skellan/telemetry/utc_time.h"
#include "skellan/version.h"

namespace {

// The usage text goes to stdout for --help and exit 0, and to stderr after any usage error, which
// exits with 2.
constexpr std::string_view kUsage =
    "usage: skellan-report [--csv FILE] [--follow] [--no-archive | --archive TARGET]\n"
    "                      LOG|RECORDING [...]\n"
    "       skellan-report --help | --version\n"
    "\n"
    "Decodes each LOG in turn, as opening it in Skellan would, so that samples\n"
    "accumulate across the logs, then writes the report of the last LOG beside it\n"
    "(pass.txt gives pass.tlm). Prints the status line and the report's path.\n"
    "\n"
    "A RECORDING (.wav, .flac, .ogg) of a pass is decoded from its audio first; its\n"
    "text is written beside it (pass.wav gives pass.wav.txt) and read as the log.\n"
    "\n"
    "Only Skellan's own earlier output for the same log or recording is replaced: a\n"
    "file of the same name that is anything else is kept, the output gets the next\n"
    "free name (pass-2.tlm, pass.wav-2.txt) and a line on stderr says so.\n"
    "\n"
    "  --csv FILE  also write every stored sample of every channel to FILE as CSV\n"
    "  --follow    keep reading the last LOG as a teletype program writes it, print\n"
    "              each telemetry line as it arrives, and write the report when\n"
    "              stopped with Ctrl-C\n"
    "  --no-archive   do not store the samples in the archive\n"
    "  --archive TARGET\n"
    "              the archive to store them in (see skellan-archive); the default is\n"
    "              $SKELLAN_ARCHIVE, else $XDG_DATA_HOME/skellan/archive.sqlite. The\n"
    "              station is $SKELLAN_STATION.\n";

// Only the status line is printed, and why a log gave no complete line.
class ConsoleDisplay : public skellan::NullDisplay {
  public:
    void SetStatusText(const std::string& text) override { status = text; }
    void SetStatusNote(const std::string& text) override { note = text; }

    // Each call overwrites the field, so only the latest text is kept. main prints `status` once
    // at the end, and prints `note` after each decoded log when it is not empty.
    std::string status;
    std::string note;
};

// Standard output may be a full disk or a closed pipe: that is a failure too.
bool Print(const std::string& text) {
    // errno is cleared first so that a failure which sets no errno is reported as EIO rather than
    // with some older, unrelated errno value.
    errno = 0;
    // Both steps must succeed. A short count from fwrite or a failing fflush, as with a full disk
    // or a closed pipe, both make Print report and return false.
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
        std::fflush(stdout) == 0) {
        return true;
    }
    std::cerr << "skellan-report: cannot write to standard output: "
              << skellan::ReasonFor(errno != 0 ? errno : EIO) << "\n";
    return false;
}

// Every decoded log also goes into the archive, each sample once however often it comes.
class ArchiveStore {
  public:
    // Nothing is opened here. The archive is opened by the first Store, so with --no-archive, or
    // when decoding fails before any store, the archive is never touched.
    ArchiveStore(bool enabled, std::string target)
        : enabled_(enabled), target_(std::move(target)) {}

    // False, with the reason on stderr, when the log could not be stored. A `growing` log
    // that changed while it was read is not stored either, without a word: a later try
    // stores it.
    bool Store(const std::string& log, const std::string& kind = {}, bool growing = false) {
        // A disabled store answers true. That covers --no-archive and every call after a failure,
        // since Failed clears enabled_, and failed() is what remembers the failure.
        if (!enabled_) {
            return true;
        }
        if (!archive_) {
            // ChooseArchive turns an empty target into $SKELLAN_ARCHIVE or the default path. The
            // opened archive is kept in archive_ for every later call.
            auto opened = skellan::archive::Archive::Open(skellan::archive::ChooseArchive(target_));
            if (auto* error = std::get_if<skellan::archive::ArchiveError>(&opened)) {
                return Failed(error->what());
            }
            archive_ = std::move(std::get<std::unique_ptr<skellan::archive::Archive>>(opened));
        }
        skellan::archive::ImportOptions options;
        options.station = skellan::archive::NormalizedCallsign(skellan::archive::DefaultStation());
        options.kind = kind;
        // A shared archive needs a station. The callsign is normalized first, so a
        // $SKELLAN_STATION of only blanks counts as unset.
        if (archive_->shared() && options.station.empty()) {
            return Failed("Cannot store in the shared archive \"" + archive_->name() +
                          "\": set the station in $SKELLAN_STATION");
        }
        try {
            const auto result = skellan::intake::ImportFile(*archive_, log, options);
            if (result.status == skellan::archive::ImportResult::Status::Failed) {
                // Only a `growing` log that changed while it was read fails quietly: it returns
                // false without setting failed_ or disabling the store, so the caller can try
                // again. Every other failure is reported through Failed.
                return growing && result.changedWhileRead ? false : Failed(result.reason);
            }
        } catch (const skellan::archive::ArchiveError& error) {
            return Failed(error.what());
        }
        return true;
    }
    // main turns this into exit status 1, even when the report itself was written.
    bool failed() const { return failed_; }

  private:
    bool Failed(const std::string& message) {
        // The message may quote the server address, so any password text of the chosen target is
        // taken out before it is shown.
        std::cerr << "skellan-report: "
                  << skellan::archive::MessageWithoutPassword(
                         message, skellan::archive::ChooseArchive(target_))
                  << "\n";
        failed_ = true;
        // From here on Store returns true at once without trying. A retry loop in the caller
        // therefore ends, and the error is not printed again.
        enabled_ = false;  // said once
        return false;
    }

    bool enabled_;
    std::string target_;
    std::unique_ptr<skellan::archive::Archive> archive_;
    bool failed_ = false;
};

// Where an output went when its own name was taken: "wrote pass-2.tlm: ...".
void Tell(const std::string& note) {
    // An empty note means the output kept its own name, so nothing is printed.
    if (!note.empty()) {
        std::cerr << "skellan-report: " << note << "\n";
    }
}

// This flag is written only by the signal handler. A volatile sig_atomic_t is the type a handler
// may portably write, and Follow checks it once per loop.
volatile std::sig_atomic_t gStopFollowing = 0;

extern "C" void StopFollowing(int) {
    gStopFollowing = 1;
}

// "row 1, 2026-12-12 22:15Z: -Z Axis Sensor 1.57 deg, Battery Voltage 14.51 V, ..."
std::string Describe(const skellan::DecodedLine& line, const skellan::Module1& module) {
    // A line with no row reads "no row". For example, row 3 with a time and two groups gives "row
    // 3, <time>: Name1 1.5 V, Name2 2 deg" followed by a newline.
    std::string text = line.row < 0 ? std::string("no row") : "row " + std::to_string(line.row);
    if (line.time != skellan::kNoTime) {
        text += ", " + skellan::FormatUtc(line.time);
    }
    text += ':';
    for (int g = 0; g < line.groupCount; ++g) {
        const skellan::ChannelRecord& channel = module.Channels[line.groups[g].channel];
        // Trailing blanks of the stored name are cut, so "Battery   " becomes "Battery". For an
        // all-blank name, find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves an
        // empty name.
        const std::string name = channel.Name.substr(0, channel.Name.find_last_not_of(' ') + 1);
        text += (g == 0 ? " " : ", ") + name + " " + skellan::FormatValue(line.groups[g].value) +
                " " + channel.Unit;
    }
    return text + "\n";
}

// Lines go out as they are decoded, some at a time, so that memory stays the same however
// many arrive at once. After a failure nothing more is written: it was said once.
class LinePrinter {
  public:
    // Text is gathered until at least 1 << 16 = 65536 bytes are pending, then written in one go.
    void Add(const std::string& text) {
        pending_ += text;
        if (pending_.size() >= kEnough) {
            Flush();
        }
    }
    // False once standard output failed.
    bool Flush() {
        // After a failed write nothing more is printed, but the buffer is still cleared so that it
        // cannot grow without bound.
        if (!failed_ && !pending_.empty()) {
            failed_ = !Print(pending_);
        }
        pending_.clear();
        return !failed_;
    }
    // Discards the buffered lines without printing them. Follow uses this when the follower cannot
    // start.
    void Drop() { pending_.clear(); }

  private:
    static constexpr std::size_t kEnough = 1 << 16;
    std::string pending_;
    bool failed_ = false;
};

// Follows the log until SIGINT or SIGTERM, printing each telemetry line as it comes.
bool Follow(skellan::Module1& module, skellan::DisplaySink& display, ArchiveStore& archive) {
    // The follower decodes into the same module and display that main uses. Each line it hands
    // over is buffered in the printer and printed at the next Flush.
    skellan::LogFollower follower(module, display);
    LinePrinter printer;
    follower.HandLinesTo(
        [&](const skellan::DecodedLine& line) { printer.Add(Describe(line, module)); });
    if (const auto error = follower.Start()) {
        printer.Drop();
        std::cerr << "skellan-report: " << error->Message() << "\n";
        return false;
    }
    // The handlers are installed only after Start has succeeded, so an interrupt during Start gets
    // the default action.
    std::signal(SIGINT, StopFollowing);
    std::signal(SIGTERM, StopFollowing);
    std::string lastError;
    // This starts as true so that whatever Start already read is stored in the first pass of the
    // loop.
    bool unstored = true;  // lines decoded but not yet in the archive
    for (;;) {
        if (!printer.Flush()) {
            return false;
        }
        // After the lines are printed: the archive never holds up what the user sees.
        if (unstored) {
            // With growing set to true, a log that changed while it was read stays unstored and is
            // tried again in the next pass. A hard failure disables the store, so the next attempt
            // returns true and clears the flag.
            unstored = !archive.Store(module.CurrentLogPath, "followed log", true);
        }
        // The check comes after the flush and the store, so lines and samples taken in before the
        // signal are not skipped.
        if (gStopFollowing) {
            break;
        }
        // The pause is 250 ms (250'000'000 ns), so the log is polled about four times a second.
        const timespec pause{0, 250'000'000};
        nanosleep(&pause, nullptr);  // a signal ends it early
        const skellan::LogFollower::Progress progress = follower.Poll();
        // Any new line, or reading the log again from its start, marks the log for storing again.
        unstored = unstored || progress.newLines > 0 || progress.startedOver;
        if (progress.startedOver) {
            std::cerr << "skellan-report: " << module.CurrentLogPath
                      << ": the log was cut short or replaced; reading it again from its start\n";
        }
        const std::string error = progress.error ? progress.error->Message() : std::string();
        // An error that every poll repeats is printed once. If it clears and later comes back, it
        // is printed again.
        if (error != lastError && !error.empty()) {
            std::cerr << "skellan-report: " << error << "\n";
        }
        lastError = error;
    }
    // The lines from this last poll are printed by the Flush that follows.
    follower.Poll();  // what arrived last is not lost
    if (!printer.Flush()) {
        return false;
    }
    // The log may still be written to: it is tried again, and the last try tells.
    for (int attempt = 0;
         attempt < 3 && !archive.Store(module.CurrentLogPath, "followed log", attempt < 2);
         ++attempt) {
    }
    skellan::RemoveUncommittedFilesOnInterrupt();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    skellan::RemoveUncommittedFilesOnInterrupt();
    std::vector<std::string> logs;
    std::string csvPath;
    bool follow = false;
    bool keepInArchive = true;
    std::string archiveTarget;
    // Options and logs may come in any order. An option's value is taken verbatim, even when it
    // starts with '-'.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (argument == "--version") {
            std::cout << "skellan-report " SKELLAN_VERSION "\n";
            return 0;
        }
        if (argument == "--csv") {
            // --csv or --archive as the last argument has no value, which is a usage error.
            if (i + 1 == argc) {
                std::cerr << "skellan-report: --csv needs a file\n" << kUsage;
                return 2;
            }
            csvPath = argv[++i];
            continue;
        }
        if (argument == "--follow") {
            follow = true;
            continue;
        }
        if (argument == "--no-archive") {
            keepInArchive = false;
            continue;
        }
        if (argument == "--archive") {
            if (i + 1 == argc) {
                std::cerr << "skellan-report: --archive needs an archive\n" << kUsage;
                return 2;
            }
            archiveTarget = argv[++i];
            continue;
        }
        if (argument == "--") {
            // Every argument after "--" is a log, including names that begin with '-'.
            logs.insert(logs.end(), argv + i + 1, argv + argc);
            break;
        }
        // A lone "-" is longer than nothing but not than one character, so it is taken as a log
        // name rather than an option.
        if (argument.size() > 1 && argument[0] == '-') {
            std::cerr << "skellan-report: unknown option " << argument << "\n" << kUsage;
            return 2;
        }
        logs.emplace_back(argument);
    }
    if (logs.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    skellan::Module1 module;
    ConsoleDisplay display;
    ArchiveStore archive(keepInArchive, archiveTarget);
    std::string recordingLines;
    // Decoded logs are only remembered here. They are stored after the report and the CSV are
    // written, so a slow or failing archive never keeps those files from being written.
    std::vector<std::pair<std::string, std::string>> decodedLogs;  // log, kind
    for (std::string& log : logs) {
        std::string kind;
        // A recording is decoded to a text log first. `log` is a reference into `logs`, so the
        // text's path replaces the recording's path in the list, and that text is what gets
        // decoded, reported and stored.
        if (skellan::recording::IsRecordingName(log)) {
            kind = "recording";
            const auto decoded = skellan::recording::DecodeRecordingToLog(log);
            if (!decoded.log) {
                std::cerr << "skellan-report: " << decoded.error->Message() << "\n";
                return 1;
            }
            // These lines are printed at the end, between the status line and the report path.
            recordingLines +=
                log + ": " + skellan::recording::DecodedLinesText(*decoded.log) + "\n";
            Tell(decoded.log->note);
            if (decoded.log->damage.any()) {
                Tell(log + ": " + skellan::recording::DamageText(decoded.log->damage));
            }
            log = decoded.log->logPath;
        }
        module.CurrentLogPath = log;
        skellan::InitChannels(module, display);
        // The address comparison picks the last element itself. An equal name earlier in the list
        // is decoded normally and not followed.
        if (follow && &log == &logs.back()) {
            if (!Follow(module, display, archive)) {
                return 1;
            }
            // A followed log is stored by Follow itself, so it is not added to decodedLogs.
            break;
        }
        // Every log is decoded into the same module in order, so the report is written for the
        // last one.
        if (const auto error = skellan::DecodeLog(module, display)) {
            std::cerr << "skellan-report: " << error->Message() << "\n";
            return 1;
        }
        if (!display.note.empty()) {
            std::cerr << "skellan-report: " << log << ": " << display.note << "\n";
        }
        decodedLogs.emplace_back(log, kind);
    }
    const skellan::SaveResult saved = skellan::SaveReport(module);
    if (saved.error) {
        std::cerr << "skellan-report: " << saved.error->Message() << "\n";
        return 1;
    }
    Tell(saved.note);
    if (!csvPath.empty()) {
        const auto exported = skellan::ExportCsv(module, csvPath);
        if (const auto* error = std::get_if<skellan::FileError>(&exported)) {
            std::cerr << "skellan-report: " << error->Message() << "\n";
            return 1;
        }
        Tell(std::get<skellan::OutputPlace>(exported).Note());
    }
    // Store failures do not stop the loop; each is reported once and recorded in failed().
    for (const auto& [log, kind] : decodedLogs) {
        archive.Store(log, kind);
    }
    // The exit status is 1 when printing failed or any archive store failed, even though the
    // report was already written; otherwise it is 0.
    const bool printed = Print(display.status + "\n" + recordingLines + saved.reportPath + "\n");
    return printed && !archive.failed() ? 0 : 1;
}
