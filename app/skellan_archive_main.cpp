// skellan-archive: the archive of every decoded sample, from the command line.
#include <cerrno>
#include <cstdio>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "interrupts.h"
#include "skellan/archive/archive.h"
#include "skellan/archive/archive_files.h"
#include "skellan/archive/callsign.h"
#include "skellan/archive/server_address.h"
#include "skellan/files/atomic_file.h"
#include "skellan/files/file_error.h"
#include "skellan/files/output_file.h"
#include "skellan/intake/files_to_import.h"
#include "skellan/intake/import_file.h"
#include "skellan/intake/import_summary.h"
#include "skellan/telemetry/utc_time.h"
#include "skellan/version.h"

namespace {

using skellan::archive::Archive;
using skellan::archive::ArchiveError;

// Printed by --help and after every usage error.
constexpr std::string_view kUsage =
    "usage: skellan-archive [--archive TARGET] [--station CALL] COMMAND [...]\n"
    "       skellan-archive --help | --version\n"
    "\n"
    "The archive keeps every sample that Skellan decodes, from every log, receive log,\n"
    "recording, followed log and listening session, each once.\n"
    "\n"
    "commands:\n"
    "  import PATH...    store the logs and recordings named, and those in folders\n"
    "                    named (searched through); what is stored already is skipped\n"
    "  passes [--from UTC] [--to UTC]\n"
    "                    one line per pass: start, end, sources, samples, station\n"
    "  export [--channel N]... [--from UTC] [--to UTC] [--csv FILE]\n"
    "                    the samples as CSV, to standard output or FILE\n"
    "  check             look through the whole archive for damage\n"
    "  backup FILE       write a consistent copy of the archive to FILE (SQLite)\n"
    "  salvage FILE      copy what can still be read of a damaged archive file into a\n"
    "                    new archive, FILE\n"
    "\n"
    "  --archive TARGET  an archive file, or a shared archive on a PostgreSQL server\n"
    "                    (postgresql://host/database); also $SKELLAN_ARCHIVE. The default\n"
    "                    is $XDG_DATA_HOME/skellan/archive.sqlite. Passwords come from\n"
    "                    the address, ~/.pgpass or $PGPASSWORD.\n"
    "  --station CALL    the station that received what is imported; also\n"
    "                    $SKELLAN_STATION; needed for a shared archive. For passes and\n"
    "                    export: only that station's samples.\n"
    "UTC is 2026-12-12, 2026-12-12T22:15 or 2026-12-12T22:15:07Z; a date alone in --to\n"
    "means the end of that day.\n";

// Status 2 marks a mistake on the command line; Fail's status 1 marks a failure of the work
// itself.
int Usage(const std::string& problem) {
    std::cerr << "skellan-archive: " << problem << "\n" << kUsage;
    return 2;
}

int Fail(const std::string& message) {
    std::cerr << "skellan-archive: " << message << "\n";
    return 1;
}

// errno is cleared first, so a failure that sets none is reported as EIO rather than as a stale
// error. The flush makes a write error show up here, not at exit.
bool Print(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
        std::fflush(stdout) == 0) {
        return true;
    }
    std::cerr << "skellan-archive: cannot write to standard output: "
              << skellan::ReasonFor(errno != 0 ? errno : EIO) << "\n";
    return false;
}

// Where an output went; on stderr too when it is not where it was asked to go.
bool Told(const skellan::OutputPlace& place) {
    // When the file had to be moved aside, stderr explains why; stdout always gets the path
    // actually written.
    if (place.movedAside()) {
        std::cerr << "skellan-archive: " << place.Note() << "\n";
    }
    return Print(place.path + "\n");
}

struct Options {
    std::string target;
    std::string station;
    std::string command;
    std::vector<std::string> arguments;
};

// Imports every file through one ImportBatch. Each source's line is printed only once the archive
// reports its part committed, so stdout never claims a source that a failed final commit loses.
// Returns 1 when output fails or any source failed, kInterrupted after Ctrl-C, else 0.
int Import(Archive& archive, const Options& options) {
    if (options.arguments.empty()) {
        return Usage("import needs a file or folder");
    }
    // Refused before any file is read or imported.
    if (archive.shared() && options.station.empty()) {
        return Usage(
            "a shared archive needs the station that received the logs: --station CALL or "
            "$SKELLAN_STATION");
    }
    std::vector<std::pair<std::string, std::string>> unreadable;
    // Unreadable paths are collected instead of ending the run, then counted as failures in the
    // summary, so the final status is 1.
    const std::vector<std::string> files =
        skellan::intake::FilesToImport(options.arguments, unreadable);
    skellan::intake::ImportSummary summary;
    for (const auto& [path, reason] : unreadable) {
        skellan::archive::ImportResult failed;
        failed.path = path;
        failed.reason = "Cannot read \"" + path + "\": " + reason;
        summary.Add(failed);
        std::cerr << "skellan-archive: " << failed.reason << "\n";
    }
    skellan::archive::ImportOptions importOptions;
    importOptions.station = options.station;
    skellan::archive::ImportBatch batch(archive);
    // What is said of a source waits until its batch is committed: only then is it stored.
    std::deque<skellan::archive::ImportResult> uncommitted;
    // Prints and drops each queued result whose part is at most committed, from the front; it
    // stops at the first result with a later part. Returns false as soon as a write to stdout
    // fails.
    const auto tell = [&](std::int64_t committed) {
        for (; !uncommitted.empty() && uncommitted.front().part <= committed;
             uncommitted.pop_front()) {
            const skellan::archive::ImportResult& told = uncommitted.front();
            const std::string line =
                told.status == skellan::archive::ImportResult::Status::Added
                    ? told.path + ": " + std::to_string(told.samples) + " samples added\n"
                    : told.path + ": already known\n";
            if (!Print(line)) {
                return false;
            }
        }
        return true;
    };
    bool printed = true;
    // While a source is stored, what came before it may have been committed.
    const auto going = [&](double) {
        printed = printed && tell(archive.committedThrough());
        return skellan::cli::Interrupts() == 0;
    };
    for (const std::string& file : files) {
        skellan::archive::ImportResult result;
        try {
            result = skellan::intake::ImportFile(archive, file, importOptions, going);
        } catch (const ArchiveError&) {
            // With no signal counted, the archive error is a real failure and goes to Run's
            // handler; with one counted, it comes from a wait that was given up, so it is taken as
            // a cancel.
            if (going(0)) {
                throw;
            }
            result.status = skellan::archive::ImportResult::Status::Cancelled;  // while waiting
        }
        summary.Add(result);
        // Only Added and AlreadyKnown wait to be printed; a cancelled source prints nothing, and
        // any other status prints its reason at once.
        switch (result.status) {
            case skellan::archive::ImportResult::Status::Added:
            case skellan::archive::ImportResult::Status::AlreadyKnown:
                uncommitted.push_back(result);
                break;
            case skellan::archive::ImportResult::Status::Cancelled:
                break;
            default:
                std::cerr << "skellan-archive: " << result.reason << "\n";
        }
        // A failed print ends the run with 1 at once, without ending the batch.
        if (!printed || !tell(archive.committedThrough())) {
            return 1;
        }
        // Checked after each file, so Ctrl-C stops the run between files.
        if (!going(0)) {
            summary.cancelled = true;  // what was stored stays, the rest is left
            break;
        }
    }
    try {
        // The final commit; the tell below prints the results it covers.
        batch.End();
    } catch (const ArchiveError& error) {
        // None of the sources since the last commit is stored.
        std::cerr << "skellan-archive: "
                  << skellan::archive::MessageWithoutPassword(
                         error.what(), skellan::archive::ChooseArchive(options.target))
                  << "\n";
        for (const skellan::archive::ImportResult& lost : uncommitted) {
            skellan::archive::ImportResult failed = lost;
            failed.status = skellan::archive::ImportResult::Status::Failed;
            failed.reason = "Cannot store \"" + lost.path + "\": the archive could not commit it";
            // The result counted as stored is taken back before it is counted as failed, so the
            // totals and the exit status show the loss.
            summary.Retract(lost);
            summary.Add(failed);
            std::cerr << "skellan-archive: " << failed.reason << "\n";
        }
        uncommitted.clear();
    }
    if (!tell(archive.committedThrough())) {
        return 1;
    }
    if (!Print(summary.Text() + "\n")) {
        return 1;
    }
    // An interrupt outranks failures: a cancelled run exits 130 even if some sources failed.
    return summary.cancelled ? skellan::cli::kInterrupted : summary.failed > 0 ? 1 : 0;
}

// --from and --to, and for export --channel and --csv.
int ReadSelection(const Options& options, bool forExport, skellan::archive::Selection& selection,
                  std::string& csv) {
    // The station from --station or DefaultStation narrows passes and export as well.
    selection.station = options.station;
    const std::vector<std::string>& a = options.arguments;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string& option = a[i];
        const bool known = option == "--from" || option == "--to" ||
                           (forExport && (option == "--channel" || option == "--csv"));
        if (!known) {
            return Usage("unknown argument to " + options.command + ": " + option);
        }
        // Every option here takes a value; one at the end without a value is a usage error.
        if (i + 1 == a.size()) {
            return Usage(option + " needs a value");
        }
        const std::string& value = a[++i];
        if (option == "--from" || option == "--to") {
            // The flag is true only for --to, where the usage promises that a date alone means the
            // end of that day.
            const auto time = skellan::archive::ParseUtc(value, option == "--to");
            if (!time) {
                // One line, the shapes it may take in it: the usage would hide it.
                std::cerr
                    << "skellan-archive: " << option << ": not a UTC date and time: " << value
                    << "; UTC is 2026-12-12, 2026-12-12T22:15 or 2026-12-12T22:15:07Z (usage: "
                       "skellan-archive --help)\n";
                return 2;
            }
            (option == "--from" ? selection.from : selection.to) = *time;
        } else if (option == "--channel") {
            char* end = nullptr;
            const long channel = std::strtol(value.c_str(), &end, 10);
            // strtol stops at the first character that is not a digit, so end must reach the
            // terminator; this refuses "5x" and "". The channel must lie from 0 to kChannelCount -
            // 1.
            if (value.empty() || *end != '\0' || channel < 0 || channel >= skellan::kChannelCount) {
                return Usage("not a channel (0 to 33): " + value);
            }
            selection.channels.push_back(static_cast<int>(channel));
        } else {
            // For --csv, the last value given wins.
            csv = value;
        }
    }
    return 0;
}

// Builds the whole table before one write. Each row is tab-separated: start, end, the sources
// joined by " + ", samples and station, plus a last column only for an approximate pass.
int Passes(Archive& archive, const Options& options) {
    skellan::archive::Selection selection;
    std::string unused;
    if (const int status = ReadSelection(options, false, selection, unused)) {
        return status;
    }
    std::string text;
    for (const skellan::archive::Pass& pass : archive.Passes(selection)) {
        std::string sources;
        for (const std::string& source : pass.sources) {
            sources += (sources.empty() ? "" : " + ") + source;
        }
        text += skellan::FormatUtcIso(pass.start) + "\t" + skellan::FormatUtcIso(pass.end) + "\t" +
                sources + "\t" + std::to_string(pass.samples) + "\t" + pass.station +
                (pass.approximate ? "\tapproximate times" : "") + "\n";
    }
    return Print(text) ? 0 : 1;
}

int Export(Archive& archive, const Options& options) {
    skellan::archive::Selection selection;
    std::string csv;
    if (const int status = ReadSelection(options, true, selection, csv)) {
        return status;
    }
    // With no --csv, rows go to stdout as they are made; ok keeps Print's result, so a failed
    // write makes the status 1.
    if (csv.empty()) {
        bool ok = true;
        skellan::archive::WriteSamplesCsv(archive, selection,
                                          [&](const std::string& row) { return ok = Print(row); });
        return ok ? 0 : 1;
    }
    // Written to a file, the export ends with Told, which reports where the file actually went.
    auto written = skellan::archive::ExportSamplesCsv(archive, selection, csv);
    if (auto* error = std::get_if<skellan::FileError>(&written)) {
        return Fail(error->Message());
    }
    return Told(std::get<skellan::OutputPlace>(written)) ? 0 : 1;
}

// Opens the chosen archive and runs the command on it. Any ArchiveError the command throws becomes
// one line with the password removed, and status 1.
int Run(const Options& options) {
    const std::string target = skellan::archive::ChooseArchive(options.target);
    // An import stops cleanly on Ctrl-C; anything else simply ends.
    std::optional<skellan::cli::CountedInterrupts> counted;
    if (options.command == "import") {
        // Lives until Run returns, covering the open and the whole import; for other commands, a
        // signal ends the program through the previous handlers.
        counted.emplace();
    }
    skellan::archive::OpenOptions openOptions;
    bool toldWaiting = false;
    openOptions.waiting = [&toldWaiting] {
        if (!std::exchange(toldWaiting, true)) {
            std::cerr << "skellan-archive: waiting for the archive: another import is running\n";
        }
    };
    // Signals are counted only during import, so only an import can give up waiting for the
    // archive this way.
    openOptions.interrupted = [] { return skellan::cli::Interrupts() > 0; };
    auto opened = Archive::Open(target, openOptions);
    if (auto* error = std::get_if<ArchiveError>(&opened)) {
        // The same check tells a wait cut short by Ctrl-C, reported as 130, from a real open
        // error.
        if (openOptions.interrupted()) {
            std::cerr << "skellan-archive: interrupted while waiting for the archive\n";
            return skellan::cli::kInterrupted;
        }
        return Fail(skellan::archive::MessageWithoutPassword(error->what(), target));
    }
    Archive& archive = *std::get<std::unique_ptr<Archive>>(opened);
    try {
        if (options.command == "import") {
            return Import(archive, options);
        }
        if (options.command == "passes") {
            return Passes(archive, options);
        }
        if (options.command == "export") {
            return Export(archive, options);
        }
        if (options.command == "check") {
            if (!options.arguments.empty()) {
                return Usage("check takes no arguments");
            }
            const std::string result = archive.Check();
            // Anything other than the exact text "ok" is a damage report, printed as it stands.
            if (result != "ok") {
                std::cerr << "skellan-archive: " << archive.name() << " is damaged:\n"
                          << result
                          << "skellan-archive: it is only read from now on; skellan-archive "
                             "salvage FILE copies what can be read into a new archive\n";
                return 1;
            }
            return Print(archive.name() + ": ok\n") ? 0 : 1;
        }
        // backup and salvage both take exactly one file; every other command has already returned.
        if (options.arguments.size() != 1) {
            return Usage(options.command + " needs one file");
        }
        if (options.command == "salvage") {
            return Told(archive.Salvage(options.arguments[0])) ? 0 : 1;
        }
        // Only backup is left here, since main accepts no other command.
        return Told(archive.Backup(options.arguments[0])) ? 0 : 1;
    } catch (const ArchiveError& error) {
        return Fail(skellan::archive::MessageWithoutPassword(error.what(), target));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Installed before anything else, so every later SIGINT and SIGTERM goes through OnInterrupt.
    skellan::cli::HandleInterrupts();
    Options options;
    // The default station is normalized the same way as a --station value.
    options.station = skellan::archive::NormalizedCallsign(skellan::archive::DefaultStation());
    int i = 1;
    // Global options are read up to the first word that is not an option, which is the command;
    // every word after it belongs to the command, even one starting with "-".
    for (; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (argument == "--version") {
            std::cout << "skellan-archive " SKELLAN_VERSION "\n";
            return 0;
        }
        if (argument == "--archive" || argument == "--station") {
            if (i + 1 == argc) {
                return Usage(std::string(argument) + " needs a value");
            }
            if (argument == "--archive") {
                options.target = argv[++i];
            } else {
                options.station = skellan::archive::NormalizedCallsign(argv[++i]);
            }
            continue;
        }
        if (argument.starts_with("-")) {
            return Usage("unknown option " + std::string(argument));
        }
        break;
    }
    if (i == argc) {
        return Usage("no command");
    }
    options.command = argv[i];
    options.arguments.assign(argv + i + 1, argv + argc);
    // An unknown command is refused before the archive is opened.
    if (options.command != "import" && options.command != "passes" && options.command != "export" &&
        options.command != "check" && options.command != "backup" && options.command != "salvage") {
        return Usage("unknown command " + options.command);
    }
    return Run(options);
}
