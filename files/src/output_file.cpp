/*
 * Chooses where an output file goes and writes it there. FindOutputPlace tries the natural name
 * and then numbered names, taking the first that is free or holds this source's own output, and it
 * then records that file's stamp. When the natural name was taken it may ask the caller whether to
 * write elsewhere, replace or cancel. OutputFile wraps an AtomicFile made for the chosen path; its
 * Commit passes the path and stamp on and, whenever the name was taken meanwhile, searches again.
 * WriteOutput chains search, create, write and commit.
 */
#include "skellan/files/output_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "skellan/files/regular_file.h"

namespace skellan {
namespace {

// The natural name counts as number 1, so numbered names run from 2 to this; past it the search
// ends in an error.
constexpr int kHighestNumber = 99;
// How often a commit looks for another place when its name was taken meanwhile.
constexpr int kCommitAttempts = 10;

std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// What stands at `path`: nothing (true), or how it is owned in `found`.
bool IsFree(const std::string& path, const OutputKind& kind, Ownership& found,
            std::optional<FileStamp>& stamp, int& errorNumber) {
    struct stat status {};
    // lstat sees a link itself, not its target. A missing entry (ENOENT) is free and leaves
    // errorNumber 0; any other failure returns false with errno kept.
    if (::lstat(path.c_str(), &status) != 0) {
        errorNumber = errno == ENOENT ? 0 : errno;
        return errno == ENOENT;
    }
    found = Ownership::NotSkellans;  // a folder, a pipe, a link to nothing
    stamp = StampOfPath(path);
    struct stat target {};
    // Ownership is judged only when a stamp was taken and the path resolves to a regular file;
    // otherwise found stays NotSkellans.
    if (stamp && ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        found = kind.ownership(path);
        // Stamping twice around the ownership check ensures the saved stamp belongs to the very
        // file that was judged.
        if (found == Ownership::ThisSource && StampOfPath(path) != stamp) {
            found = Ownership::NotSkellans;  // it changed while it was looked at
        }
    }
    return false;
}

}  // namespace

// Explains why the natural name was passed by, naming the other source when the file belongs to
// one.
std::string OutputPlace::Reason() const {
    return naturalHolds == Ownership::AnotherSource
               ? FileName(natural) + " is " + anotherSource
               : FileName(natural) + " exists and is not Skellan's";
}

std::string OutputPlace::Note() const {
    // Empty unless movedAside() holds; for example, path "/out/log-2.txt" with natural
    // "/out/log.txt" held by a foreign file gives "wrote log-2.txt: log.txt exists and is not
    // Skellan's".
    return movedAside() ? "wrote " + FileName(path) + ": " + Reason() : std::string();
}

// Inserts "-N" before the last extension of the final name component: "/a/report.txt" with 3 gives
// "/a/report-3.txt", "/a/.hidden" with 2 gives "/a/.hidden-2", and "/a.b/c" with 2 gives
// "/a.b/c-2" since that dot lies before the name.
std::string NumberedName(const std::string& path, int number) {
    const std::size_t separator = path.rfind('/');
    const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t dot = path.rfind('.');
    // A leading "." makes a hidden name, not an extension.
    const std::size_t at = dot == std::string::npos || dot <= nameStart ? path.size() : dot;
    std::string numbered = path;
    numbered.insert(at, std::string(1, '-').append(std::to_string(number)));
    return numbered;
}

std::variant<OutputPlace, FileError> FindOutputPlace(const std::string& natural,
                                                     const OutputKind& kind,
                                                     const AskAboutTakenName& ask) {
    OutputPlace place;
    place.natural = natural;
    place.anotherSource = kind.anotherSource;
    // The loop stops at the first usable candidate, because place.path is then no longer empty.
    for (int number = 1; number <= kHighestNumber && place.path.empty(); ++number) {
        const std::string candidate = number == 1 ? natural : NumberedName(natural, number);
        Ownership found = Ownership::NotSkellans;
        std::optional<FileStamp> stamp;
        int errorNumber = 0;
        if (IsFree(candidate, kind, found, stamp, errorNumber)) {
            place.path = candidate;
        } else if (errorNumber != 0) {
            return FileError{kind.action, candidate, ReasonFor(errorNumber)};
        } else if (found == Ownership::ThisSource) {
            place.path = candidate;
            place.replaceable = stamp;
        } else if (number == 1) {
            place.naturalHolds = found;
        }
    }
    if (place.path.empty()) {
        // For a natural name "out.txt" the reason names "out-2.txt" to "out-99.txt".
        return FileError{kind.action, natural,
                         "it and every name from " + FileName(NumberedName(natural, 2)) + " to " +
                             FileName(NumberedName(natural, kHighestNumber)) +
                             " hold files that are not Skellan's output for it"};
    }
    // The caller is asked only when the place was moved aside and a callback exists. Replace takes
    // a fresh stamp of the natural file; Cancel leaves an empty path and no stamp.
    if (place.movedAside() && ask) {
        switch (ask(place)) {
            case TakenNameAnswer::WriteElsewhere:
                break;
            case TakenNameAnswer::Replace:
                place.path = natural;
                place.replaceable = StampOfPath(natural);
                break;
            case TakenNameAnswer::Cancel:
                place.path.clear();
                place.replaceable.reset();
                break;
        }
    }
    return place;
}

OutputFile::OutputFile(std::unique_ptr<AtomicFile> file, OutputPlace place, OutputKind kind)
    : file_(std::move(file)), place_(std::move(place)), kind_(std::move(kind)) {}

std::variant<std::unique_ptr<OutputFile>, FileError> OutputFile::Create(OutputPlace place,
                                                                        OutputKind kind) {
    // A creation error is passed straight through, and no OutputFile is made.
    auto created = AtomicFile::Create(place.path, kind.action);
    if (auto* error = std::get_if<FileError>(&created)) {
        return *error;
    }
    return std::unique_ptr<OutputFile>(
        new OutputFile(std::move(std::get<std::unique_ptr<AtomicFile>>(created)), std::move(place),
                       std::move(kind)));
}

std::optional<FileError> OutputFile::Commit() {
    // Each NameTaken result starts a fresh search; after kCommitAttempts such results the commit
    // gives up with an error naming the natural path.
    for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
        std::optional<FileError> error;
        switch (file_->CommitTo(place_.path, place_.replaceable, error)) {
            case AtomicFile::Placed::Committed:
                return std::nullopt;
            case AtomicFile::Placed::Failed:
                return error;
            case AtomicFile::Placed::NameTaken:
                break;
        }
        // A file took the name since it was looked at: the rule is asked again.
        auto found = FindOutputPlace(place_.natural, kind_);
        if (auto* failed = std::get_if<FileError>(&found)) {
            return *failed;
        }
        // The new place, stamp included, replaces the old one before the next attempt.
        place_ = std::get<OutputPlace>(std::move(found));
    }
    return FileError{kind_.action, place_.natural,
                     "other files kept taking its name while it was written"};
}

std::variant<OutputPlace, FileError> WriteOutput(const std::string& natural, const OutputKind& kind,
                                                 std::string_view bytes,
                                                 const AskAboutTakenName& ask) {
    auto found = FindOutputPlace(natural, kind, ask);
    if (auto* error = std::get_if<FileError>(&found)) {
        return *error;
    }
    OutputPlace& place = std::get<OutputPlace>(found);
    // A cancelled place is returned as it is, without creating any file.
    if (place.cancelled()) {
        return place;
    }
    auto created = OutputFile::Create(place, kind);
    if (auto* error = std::get_if<FileError>(&created)) {
        return *error;
    }
    OutputFile& file = *std::get<std::unique_ptr<OutputFile>>(created);
    file.Write(bytes);
    if (auto error = file.Commit()) {
        return *error;
    }
    // After retries in Commit this may differ from the place first found.
    return file.place();
}

}  // namespace skellan
