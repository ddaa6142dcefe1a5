/*
 * Stores decoded logs in the archive for skellan-report. The archive is opened on the first Store
 * and kept for later ones. StoreAll calls Store for each log, tries a growing log again while it
 * answers NotYet, and prints a ready-to-paste skellan-archive import command for whatever is left
 * unstored. Fail keeps the reason with the password removed. When the archive itself is at fault,
 * Fail also sets unusable_, and from then on every Store fails at once. interrupted_ holds the
 * callback of the store under way, so the callbacks Open gives Archive::Open can consult it.
 */
#include "archive_store.h"

#include <iostream>
#include <utility>
#include <variant>

#include "interrupts.h"
#include "shell_words.h"
#include "skellan/archive/callsign.h"
#include "skellan/archive/server_address.h"
#include "skellan/intake/import_file.h"

namespace skellan::cli {

using skellan::archive::Archive;
using skellan::archive::ArchiveError;
using skellan::archive::ImportResult;

namespace {

// Collects the paths of logs[first] onward: the log that stopped StoreAll and every one after it,
// all still unstored. A first at or past the end gives an empty list.
std::vector<std::string> PathsFrom(const std::vector<LogToStore>& logs, std::size_t first) {
    std::vector<std::string> paths;
    for (std::size_t i = first; i < logs.size(); ++i) {
        paths.push_back(logs[i].path);
    }
    return paths;
}

}  // namespace

ArchiveStore::ArchiveStore(bool enabled, std::string option)
    : enabled_(enabled), option_(std::move(option)) {}

ArchiveStore::Result ArchiveStore::Store(const LogToStore& log,
                                         const std::function<bool()>& interrupted) {
    // A disabled store reports success without touching the archive, so StoreAll prints nothing
    // and returns 0.
    if (!enabled_) {
        return Result::Stored;
    }
    // Once the archive is known to be at fault nothing is tried again; reason_ still holds the
    // message of that failure.
    if (unusable_) {
        return Result::Failed;
    }
    // Saved before Open, so the interrupted callback Open passes to Archive::Open sees this call's
    // callback; an empty function counts as not interrupted.
    interrupted_ = interrupted;
    const auto stop = [&] { return interrupted && interrupted(); };
    // A failed open is Interrupted only if the callback now says so; otherwise Open has already
    // called Fail with the archive at fault.
    if (!archive_ && !Open()) {
        return stop() ? Result::Interrupted : Result::Failed;
    }
    skellan::archive::ImportOptions options;
    options.station = skellan::archive::NormalizedCallsign(skellan::archive::DefaultStation());
    options.kind = log.kind;
    // The failure is marked as the archive's, so every later Store returns Failed at once without
    // checking the station again.
    if (archive_->shared() && options.station.empty()) {
        return Fail("Cannot store in the shared archive \"" + archive_->name() +
                        "\": set the station in $SKELLAN_STATION",
                    true);
    }
    try {
        // The progress callback returns false, cancelling the import, once the caller's callback
        // reports an interrupt; the progress value itself is ignored.
        const ImportResult result = skellan::intake::ImportFile(*archive_, log.path, options,
                                                                [&](double) { return !stop(); });
        switch (result.status) {
            case ImportResult::Status::Cancelled:
                return Result::Interrupted;
            case ImportResult::Status::Failed:
                // For a growing log, a change during reading becomes NotYet so StoreAll tries
                // again; any other failure is the log's own, not the archive's, so later logs are
                // still tried.
                return log.growing && result.changedWhileRead ? Result::NotYet
                                                              : Fail(result.reason, false);
            // Every other status, Added and AlreadyKnown among them, counts as stored.
            default:
                return Result::Stored;
        }
    } catch (const ArchiveError& error) {
        // Given up waiting for another program's import.
        return stop() ? Result::Interrupted : Fail(error.what(), true);
    }
}

bool ArchiveStore::Open() {
    skellan::archive::OpenOptions options;
    // The waiting note is printed only once for the life of this store, since toldWaiting_ is
    // never reset.
    options.waiting = [this] {
        if (!std::exchange(toldWaiting_, true)) {
            std::cerr << "skellan-report: waiting for the archive: another import is running\n";
        }
    };
    options.interrupted = [this] { return interrupted_ && interrupted_(); };
    auto opened = Archive::Open(skellan::archive::ChooseArchive(option_), options);
    // An open error that comes from an interrupt skips Fail, so unusable_ and reason_ stay as they
    // were and Store reports Interrupted instead.
    if (auto* error = std::get_if<ArchiveError>(&opened)) {
        if (!options.interrupted()) {
            Fail(error->what(), true);
        }
        return false;
    }
    archive_ = std::move(std::get<std::unique_ptr<Archive>>(opened));
    return true;
}

ArchiveStore::Result ArchiveStore::Fail(const std::string& message, bool archiveAtFault) {
    // The password is stripped against the chosen archive address, so neither stderr nor reason()
    // shows it.
    reason_ =
        skellan::archive::MessageWithoutPassword(message, skellan::archive::ChooseArchive(option_));
    // Sticky: a later failure of a single log never clears an earlier failure of the archive.
    unusable_ = unusable_ || archiveAtFault;
    return Result::Failed;
}

int ArchiveStore::StoreAll(const std::vector<LogToStore>& logs,
                           const std::function<bool()>& interrupted) {
    int status = 0;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        // A copy, so growing can be lowered on each try without changing the caller's log.
        LogToStore attempt = logs[i];
        Result result = Result::NotYet;
        // The last try tells what a log still being written holds.
        for (int tries = 0; result == Result::NotYet; ++tries) {
            // Only tries 0 and 1 may answer NotYet. From try 2 growing is false, so a change while
            // reading becomes Failed with its reason and the loop ends. A log that is not growing
            // is tried once.
            attempt.growing = logs[i].growing && tries < 2;
            result = Store(attempt, interrupted);
        }
        if (result == Result::Interrupted) {
            // On an interrupt, every log from this one on is named as not stored and the run ends
            // with kInterrupted at once.
            TellInterrupted(PathsFrom(logs, i));
            return kInterrupted;
        }
        if (result == Result::Failed) {
            // Once set, kNotStored stays the result even if later logs are stored.
            status = kNotStored;
            // When the archive is at fault, every remaining log would fail too, so all of them go
            // into one command and the loop stops; otherwise only this log is named and the next
            // one is tried.
            if (unusable_) {
                TellNotStored(reason_, PathsFrom(logs, i));
                return status;
            }
            TellNotStored(reason_, {logs[i].path});
        }
    }
    return status;
}

void ArchiveStore::TellNotStored(const std::string& why,
                                 const std::vector<std::string>& logs) const {
    std::vector<std::string> command{"skellan-archive"};
    // Only an explicit --archive value is repeated, with its password removed, so the printed
    // command reaches the same archive; with none, the default choice applies again.
    if (!option_.empty()) {
        command.push_back("--archive");
        command.push_back(skellan::archive::AddressWithoutPassword(option_));
    }
    command.push_back("import");
    command.insert(command.end(), logs.begin(), logs.end());
    // ShellCommand quotes each path, so the line can be pasted into a POSIX shell as it stands.
    std::cerr << "skellan-report: " << why << "; to store later: " << ShellCommand(command) << "\n";
}

void ArchiveStore::TellInterrupted(const std::vector<std::string>& logs) const {
    // The wording follows how many logs are left.
    TellNotStored(logs.size() == 1 ? "interrupted: the log is not stored in the archive"
                                   : "interrupted: the logs are not stored in the archive",
                  logs);
}

}  // namespace skellan::cli
