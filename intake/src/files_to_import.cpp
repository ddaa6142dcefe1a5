/*
 * Turns the paths a user names into the sorted list of files to import. Each path's status is read
 * first: anything but a folder is kept as named, and a folder is walked through its subfolders for
 * files whose names look like logs or recordings. A std::set gathers them, so a file reached both
 * directly and through a folder comes back once. An error is reported against the path given, not
 * the file inside it where the walk stopped.
 */
#include "skellan/intake/files_to_import.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "skellan/recording/recording_log.h"

namespace skellan::intake {
namespace {

namespace fs = std::filesystem;

// The extension is compared case-blind, so "NOTES.TXT" and "a.Log" count; a name with no dot has
// an empty extension and is refused.
bool IsLogName(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".txt" || extension == ".log";
}

bool Hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

}  // namespace

std::vector<std::string> FilesToImport(
    const std::vector<std::string>& paths,
    std::vector<std::pair<std::string, std::string>>& unreadable) {
    std::set<std::string> files;
    for (const std::string& path : paths) {
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (error) {
            unreadable.emplace_back(path, error.message());
            continue;
        }
        if (!fs::is_directory(status)) {
            files.insert(path);
            continue;
        }
        fs::recursive_directory_iterator walk(path, fs::directory_options::skip_permission_denied,
                                              error);
        // A failed increment sets `error` and ends the loop; files found before it stay in the
        // set.
        for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
            const fs::path& found = walk->path();
            if (Hidden(found)) {
                // disable_recursion_pending keeps the walk out of a hidden folder; it must come
                // before the next increment to take effect.
                if (walk->is_directory(error)) {
                    walk.disable_recursion_pending();
                }
                continue;
            }
            if (walk->is_regular_file(error) &&
                (IsLogName(found) || recording::IsRecordingName(found.string()))) {
                files.insert(found.string());
            }
        }
        if (error) {
            unreadable.emplace_back(path, error.message());
        }
    }
    return {files.begin(), files.end()};
}

}  // namespace skellan::intake
