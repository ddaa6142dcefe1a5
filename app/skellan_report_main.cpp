// skellan-report: decodes logs and writes the report of the last one, without a window.
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "archive_store.h"
#include "interrupts.h"
#include "skellan/files/atomic_file.h"
#include "skellan/files/file_error.h"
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

    std::string status;
    std::string note;
};

// Standard output may be a full disk or a closed pipe: that is a failure too.
bool Print(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
        std::fflush(stdout) == 0) {
        return true;
    }
    std::cerr << "skellan-report: cannot write to standard output: "
              << skellan::ReasonFor(errno != 0 ? errno : EIO) << "\n";
    return false;
}

// Where an output went when its own name was taken: "wrote pass-2.tlm: ...".
void Tell(const std::string& note) {
    if (!note.empty()) {
        std::cerr << "skellan-report: " << note << "\n";
    }
}

// "row 1, 2026-12-12 22:15Z: -Z Axis Sensor 1.57 deg, Battery Voltage 14.51 V, ..."
std::string Describe(const skellan::DecodedLine& line, const skellan::Module1& module) {
    std::string text = line.row < 0 ? std::string("no row") : "row " + std::to_string(line.row);
    if (line.time != skellan::kNoTime) {
        text += ", " + skellan::FormatUtc(line.time);
    }
    text += ':';
    for (int g = 0; g < line.groupCount; ++g) {
        const skellan::ChannelRecord& channel = module.Channels[line.groups[g].channel];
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
    void Add(const std::string& text) {
        pending_ += text;
        if (pending_.size() >= kEnough) {
            Flush();
        }
    }
    // False once standard output failed.
    bool Flush() {
        if (!failed_ && !pending_.empty()) {
            failed_ = !Print(pending_);
        }
        pending_.clear();
        return !failed_;
    }
    void Drop() { pending_.clear(); }

  private:
    static constexpr std::size_t kEnough = 1 << 16;
    std::string pending_;
    bool failed_ = false;
};

// How following ended, when it ended well.
struct Followed {
    bool stored = true;      // every line is in the archive, or was said not to be
    bool cancelled = false;  // a store was under way when it was stopped
};

// Follows the log until SIGINT or SIGTERM, printing each telemetry line as it comes and
// storing it as it grows. False when it could not be read or printed.
bool Follow(skellan::Module1& module, skellan::DisplaySink& display,
            skellan::cli::ArchiveStore& archive, Followed& followed) {
    skellan::LogFollower follower(module, display);
    LinePrinter printer;
    follower.HandLinesTo(
        [&](const skellan::DecodedLine& line) { printer.Add(Describe(line, module)); });
    if (const auto error = follower.Start()) {
        printer.Drop();
        std::cerr << "skellan-report: " << error->Message() << "\n";
        return false;
    }
    const skellan::cli::CountedInterrupts counted;
    const auto stopped = [] { return skellan::cli::Interrupts() > 0; };
    const skellan::cli::LogToStore log{module.CurrentLogPath, "followed log", true};
    std::string lastError;
    bool unstored = true;  // lines decoded but not yet in the archive
    for (;;) {
        if (!printer.Flush()) {
            return false;
        }
        if (stopped()) {
            break;
        }
        // After the lines are printed: the archive never holds up what the user sees.
        if (unstored && followed.stored) {
            using Result = skellan::cli::ArchiveStore::Result;
            const Result result = archive.Store(log, stopped);
            if (result == Result::Interrupted) {
                followed.cancelled = true;
                break;
            }
            unstored = result != Result::Stored;
            if (result == Result::Failed) {
                followed.stored = false;
                archive.TellNotStored(archive.reason(), {log.path});
            }
        }
        const timespec pause{0, 250'000'000};
        nanosleep(&pause, nullptr);  // a signal ends it early
        const skellan::LogFollower::Progress progress = follower.Poll();
        unstored = unstored || progress.newLines > 0 || progress.startedOver;
        if (progress.startedOver) {
            std::cerr << "skellan-report: " << module.CurrentLogPath
                      << ": the log was cut short or replaced; reading it again from its start\n";
        }
        const std::string error = progress.error ? progress.error->Message() : std::string();
        if (error != lastError && !error.empty()) {
            std::cerr << "skellan-report: " << error << "\n";
        }
        lastError = error;
    }
    follower.Poll();  // what arrived last is not lost
    return printer.Flush();
}

}  // namespace

int main(int argc, char** argv) {
    skellan::cli::HandleInterrupts();
    std::vector<std::string> logs;
    std::string csvPath;
    bool follow = false;
    bool keepInArchive = true;
    std::string archiveTarget;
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
            logs.insert(logs.end(), argv + i + 1, argv + argc);
            break;
        }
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
    skellan::cli::ArchiveStore archive(keepInArchive, archiveTarget);
    std::string recordingLines;
    std::vector<skellan::cli::LogToStore> toStore;
    Followed followed;
    for (std::string& log : logs) {
        std::string kind;
        if (skellan::recording::IsRecordingName(log)) {
            kind = "recording";
            const auto decoded = skellan::recording::DecodeRecordingToLog(log);
            if (!decoded.log) {
                std::cerr << "skellan-report: " << decoded.error->Message() << "\n";
                return 1;
            }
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
        if (follow && &log == &logs.back()) {
            if (!Follow(module, display, archive, followed)) {
                return 1;
            }
            toStore.push_back({log, "followed log", true});
            break;
        }
        if (const auto error = skellan::DecodeLog(module, display)) {
            std::cerr << "skellan-report: " << error->Message() << "\n";
            return 1;
        }
        if (!display.note.empty()) {
            std::cerr << "skellan-report: " << log << ": " << display.note << "\n";
        }
        toStore.push_back({log, kind});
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
    const bool printed = Print(display.status + "\n" + recordingLines + saved.reportPath + "\n");

    // The report is out: the archive can take its time, and can only be interrupted.
    int stored = 0;
    if (followed.cancelled) {
        std::vector<std::string> paths;
        for (const skellan::cli::LogToStore& log : toStore) {
            paths.push_back(log.path);
        }
        archive.TellInterrupted(paths);
        stored = skellan::cli::kInterrupted;
    } else {
        if (!followed.stored) {
            toStore.pop_back();  // said when it failed
        }
        const skellan::cli::CountedInterrupts counted;
        const int before = skellan::cli::Interrupts();
        stored =
            archive.StoreAll(toStore, [before] { return skellan::cli::Interrupts() > before; });
        if (!followed.stored && stored == 0) {
            stored = skellan::cli::kNotStored;
        }
    }
    return printed ? stored : 1;
}
