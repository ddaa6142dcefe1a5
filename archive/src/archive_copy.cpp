/*
 * Finds where a backup copy of an archive goes and opens it for writing, turning a file error from
 * either step into an ArchiveError that names the archive.
 */
#include "archive_copy.h"

#include "skellan/archive/archive.h"
#include "skellan/archive/archive_files.h"

namespace skellan::archive {

std::variant<std::unique_ptr<OutputFile>, OutputPlace> StartArchiveCopy(
    const std::string& archive, const std::string& file, const AskAboutTakenName& ask) {
    const OutputKind kind = BackupKind();
    auto found = FindOutputPlace(file, kind, ask);
    if (auto* error = std::get_if<FileError>(&found)) {
        throw ArchiveError(archive, error->Message());
    }
    OutputPlace place = std::get<OutputPlace>(std::move(found));
    // A cancelled place comes back without any file being created, so callers must check which
    // alternative they got.
    if (place.cancelled()) {
        return place;
    }
    auto created = OutputFile::Create(place, kind);
    if (auto* error = std::get_if<FileError>(&created)) {
        throw ArchiveError(archive, error->Message());
    }
    return std::move(std::get<std::unique_ptr<OutputFile>>(created));
}

}  // namespace skellan::archive
