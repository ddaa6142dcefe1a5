/*
 * Moves a file to a new name without replacing one already there, returning 0 or an errno value.
 * It tries renameat2 with RENAME_NOREPLACE where that flag is defined, and falls back to link then
 * unlink when the call or flag is unsupported.
 */
#include "skellan/files/rename_without_replacing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace skellan {

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
#endif
    return LinkWithoutReplacing(from, to);
}

int LinkWithoutReplacing(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

}  // namespace skellan
