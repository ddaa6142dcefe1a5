#pragma once

#include <string>
#include <utility>
#include <vector>

namespace skellan::intake {

// The files that importing `paths` reads: a file named is taken as it is; a folder is
// searched through, its subfolders too, for logs (.txt, .log) and recordings (.wav, .flac,
// .ogg, .oga), hidden files and folders passed by. Sorted, each once. Paths that cannot be
// read come back in `unreadable` with the reason.
std::vector<std::string> FilesToImport(
    const std::vector<std::string>& paths,
    std::vector<std::pair<std::string, std::string>>& unreadable);

}  // namespace skellan::intake
