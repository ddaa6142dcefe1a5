#pragma once

#include <memory>
#include <string>
#include <variant>

#include "skellan/files/output_file.h"

namespace skellan::archive {

// Where a new archive file written from this one goes (a backup, a salvaged copy), by the
// rule for Skellan's own files: the file to write, or the place the user cancelled. Throws
// ArchiveError naming `archive` when neither can be had.
std::variant<std::unique_ptr<OutputFile>, OutputPlace> StartArchiveCopy(
    const std::string& archive, const std::string& file, const AskAboutTakenName& ask);

}  // namespace skellan::archive
