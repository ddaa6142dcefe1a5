/*
 * Derives the report's path from the log's path; on Windows a backslash also ends a folder.
 */
#include "skellan/report/report.h"

namespace skellan {
namespace {

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

}  // namespace

std::string ReportPathFor(const std::string& logPath) {
    const std::size_t lastSeparator = logPath.find_last_of(kSeparators);
    const std::size_t nameStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    // Searching from one past the name's start skips a leading dot: ".hidden" gives ".hidden.tlm",
    // and "dir/" has no name and gives "dir/.tlm".
    const std::size_t firstDot = logPath.find('.', nameStart + 1);
    if (nameStart >= logPath.size() || firstDot == std::string::npos) {
        return logPath + ".tlm";
    }
    return logPath.substr(0, firstDot + 1) + "tlm";
}

}  // namespace skellan
