#pragma once

#include <string>

namespace skellan {

// Renames `from` to `to` only when no file has that name: a file that took the name an
// instant earlier is never replaced. Returns 0, or the errno of the failure: EEXIST when
// the name is taken.
int RenameWithoutReplacing(const std::string& from, const std::string& to);

// The same by a hard link to the new name and the removal of the old one, which fails
// alike on a name that is taken: for file systems whose rename cannot refuse to replace.
int LinkWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace skellan
