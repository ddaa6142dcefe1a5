/*
 * Formats a file error as one sentence and turns an errno value into its reason text.
 */
#include "skellan/files/file_error.h"

#include <system_error>

namespace skellan {

std::string FileError::Message() const {
    return "Cannot " + action + " \"" + path + "\": " + reason;
}

std::string ReasonFor(int errorNumber) {
    return std::generic_category().message(errorNumber);
}

}  // namespace skellan
